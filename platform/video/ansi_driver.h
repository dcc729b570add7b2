// The ANSI console driver: the DOS standard output of the local console. An
// ANSI.SYS-style interpreter of the bytes the door mirrors from the caller's output:
// text with line ends, cursor moves, erases, colours (SGR) and cursor save/restore.
// It owns no screen: it draws through a narrow target table. Its scrolling window ends
// at the row the kit sets, so mirrored output never writes over the sysop's status rows.
// Bad input is clamped or ignored (a runaway sequence up to its final byte), never fatal.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/video/screen.h"

namespace video {

// What the driver draws on. Rows and columns are 0-based.
struct AnsiTarget {
    void* context = nullptr;
    void (*put)(void* context, int row, int column, std::uint8_t ch, std::uint8_t attr) = nullptr;
    // Optional: count characters in one row from column on, all in attr (as count puts).
    void (*put_run)(void* context, int row, int column, const std::uint8_t* chars, int count,
                    std::uint8_t attr) = nullptr;
    // Blanks the inclusive rectangle in attr.
    void (*erase)(void* context, int top, int left, int bottom, int right,
                  std::uint8_t attr) = nullptr;
    // Scrolls rows top..bottom up one line, the new line blank in attr.
    void (*scroll)(void* context, int top, int bottom, std::uint8_t attr) = nullptr;
    void (*move)(void* context, int row, int column) = nullptr;
    int (*row)(void* context) = nullptr;
    int (*column)(void* context) = nullptr;
    void (*bell)(void* context) = nullptr;
};

// A target drawing on a text screen; bell may be null.
AnsiTarget screen_target(TextScreen& s, void (*bell)() = nullptr);

class AnsiDriver {
  public:
    explicit AnsiDriver(const AnsiTarget& target);

    void feed(std::string_view bytes);
    // The last row (0-based) of the scrolling window; rows below it are never written.
    void set_window_bottom(int row);
    int window_bottom() const { return window_bottom_; }
    // The attribute text is drawn in, from the SGR state.
    std::uint8_t attribute() const;
    // Back to light grey on black, no sequence in progress.
    void reset();

  private:
    enum class State : std::uint8_t { ground, escape, csi };
    static constexpr int kMaxParams = 16;
    static constexpr int kMaxSequence = 64;

    void ground_byte(std::uint8_t b);
    void escape_byte(std::uint8_t b);
    void csi_byte(std::uint8_t b);
    bool control(std::uint8_t b);
    void print(std::uint8_t ch);
    std::size_t print_run(std::string_view bytes, std::size_t from);
    void line_feed();
    void dispatch(std::uint8_t final_byte);
    int param(int index, int fallback) const;
    int count_param() const;

    void cursor_position();
    void cursor_move(int d_row, int d_column);
    void erase_display(int mode);
    void erase_line(int mode);
    void select_graphic_rendition();
    void sgr_one(int code);
    void save_cursor();
    void restore_cursor();

    int row() const;
    int column() const;
    void move(int row, int column);

    AnsiTarget t_;
    int window_bottom_ = kRows - 1;
    State state_ = State::ground;
    int params_[kMaxParams] = {};
    int param_count_ = 0;
    bool private_marker_ = false;
    int sequence_length_ = 0;
    // SGR state, in PC colour numbers (0 black, 1 blue, ... 7 light grey).
    std::uint8_t fg_ = 7;
    std::uint8_t bg_ = 0;
    bool bold_ = false;
    bool blink_ = false;
    bool reverse_ = false;
    bool conceal_ = false;
    int saved_row_ = 0;
    int saved_column_ = 0;
};

}  // namespace video
