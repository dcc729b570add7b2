// The local console: the sysop's screen and keyboard through the BIOS stand-ins. Owns
// the scrolling window (rows 1 to the window bottom; the status line keeps the rows
// below), the current text attribute, the pending second half of an extended key, the
// BIOS text writer bound to the standard text output, and the DOS standard output
// whose ANSI driver renders the mirrored caller output.
#include "doorkit/io/local_console.h"

#include <algorithm>
#include <string>

#include "doorkit/util/console_sink.h"
#include "platform/dos/diagnostics.h"
#include "platform/video/console.h"
#include "platform/video/screen.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct LocalConsole {
    int window_bottom = kRows;      // 1-based
    std::uint8_t attribute = 0x07;  // light grey on black
    std::uint8_t pending_scan = 0;  // second half of an extended key, 0 when none
    bool copy_to_stderr = false;
};

LocalConsole lc;

void set_window(int bottom) {
    lc.window_bottom = std::clamp(bottom, 1, kRows);
    video::console_ansi().set_window_bottom(lc.window_bottom - 1);
}

}  // namespace

void init_local_console() {
    video::open_console();
    set_window(lc.window_bottom);
    set_console_sink(console_write);
}

void shutdown_local_console() {
    video::close_console();
}

// A pending scan code counts as a waiting key.
bool local_key_waiting(bool recent_look_will_do) {
    return lc.pending_scan != 0 || video::console_key_waiting(recent_look_will_do);
}

// An extended key comes out as 0, then its scan code at the next read.
std::uint8_t read_local_key() {
    if (lc.pending_scan != 0) {
        std::uint8_t scan = lc.pending_scan;
        lc.pending_scan = 0;
        return scan;
    }
    video::BiosKey key = video::console_read_key();
    if (key.ch == 0) lc.pending_scan = key.scan;
    return key.ch;
}

void local_goto(int column, int row) {
    video::set_cursor(row - 1, column - 1);
}
int local_column() {
    return video::cursor_column() + 1;
}
int local_row() {
    return video::cursor_row() + 1;
}

void full_window() {
    set_window(kRows);
}
void set_window_bottom(int row) {
    set_window(row);
}
int window_bottom() {
    return lc.window_bottom;
}

void local_clear_screen() {
    video::scroll_up(0, 0, kRows - 1, kColumns - 1, 0, lc.attribute);
    local_goto(1, 1);
    video::console_present();
}

void local_clear_to_eol() {
    int r = video::cursor_row();
    video::scroll_up(r, video::cursor_column(), r, kColumns - 1, 0, lc.attribute);
    video::console_present();
}

void attribute_normal() {
    lc.attribute = 0x0F;
}
void attribute_reverse() {
    lc.attribute = 0x70;
}
void attribute_blink() {
    lc.attribute = 0xF0;
}

void scroll_window() {
    video::scroll_up(0, 0, lc.window_bottom - 1, kColumns - 1, 1, lc.attribute);
}

// The BIOS text writer: one cursor read, then each character drawn or acted on. A tab
// stops at 8, 16, ... 72 and then at 80, so the column never leaves the screen; rows
// never pass 25.
bool local_screen_shown() {
    return video::console_has_terminal();
}

void set_console_copy(bool on) {
    lc.copy_to_stderr = on && !local_screen_shown() && dos::diagnostics_wanted();
}

void console_copy(std::string_view text) {
    if (lc.copy_to_stderr) dos::write_diagnostic(text);
}

void console_write(std::string_view text) {
    console_copy(text);
    int column = local_column();
    int row = local_row();
    for (char c : text) {
        switch (static_cast<std::uint8_t>(c)) {
            case 7:
                dos_stdout_write("\a");
                break;
            case 8:
                column = std::max(column - 1, 1);
                break;
            case 9:
                column = std::min((column + 8) & ~7, kColumns);
                break;
            case 10:
                if (row == lc.window_bottom)
                    scroll_window();
                else
                    row = std::min(row + 1, kRows);
                break;
            case 13:
                column = 1;
                break;
            default:
                video::write_char_attr(static_cast<std::uint8_t>(c), lc.attribute);
                if (column == kColumns) {
                    column = 1;
                    if (row >= lc.window_bottom)
                        scroll_window();
                    else
                        ++row;
                } else {
                    ++column;
                }
        }
        local_goto(column, row);
    }
    video::console_present();
}

void local_to_column(int n) {
    int column = local_column();
    if (column > n) {
        local_goto(n, local_row());
        return;
    }
    if (column < n) console_write(std::string(static_cast<std::size_t>(n - column), ' '));
}

void dos_stdout_write(std::string_view text) {
    video::console_ansi().feed(text);
}

void dos_stdout_flush() {
    video::console_present();
}

void push_local_keys(std::string_view bytes) {
    video::inject_terminal_bytes(bytes);
}
