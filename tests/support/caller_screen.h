// The caller's terminal as the test callers share it: an independent terminal emulator
// (libvterm, 80x25) fed with the data bytes that came down the line (CP437 shown as
// Unicode, or UTF-8), those bytes kept raw, and the reader thread that takes them off
// the line. One lock guards the screen, the bytes and the caller's own line state.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

struct VTerm;
struct VTermScreen;

namespace qtest {

// One cell of the caller's screen. Colours are palette indexes 0..15, or -1 for the
// terminal's default.
struct ScreenCell {
    std::string text;  // UTF-8, a blank for an empty cell
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};

class CallerScreen {
  public:
    // utf8: the caller's terminal reads UTF-8 (else CP437 bytes, shown through the table).
    explicit CallerScreen(bool utf8 = false);
    ~CallerScreen();
    CallerScreen(const CallerScreen&) = delete;
    CallerScreen& operator=(const CallerScreen&) = delete;

    // Where the terminal's answers (cursor position reports) go; called inside feed.
    void answer_with(std::function<void(const char*, std::size_t)> answer) {
        answer_ = std::move(answer);
    }
    std::mutex& mutex() const { return mu_; }
    std::condition_variable& changed() { return cv_; }

    // With mutex() held: keeps the bytes, renders them and wakes the waiters.
    void feed(std::string_view bytes);

    // Waits until text (UTF-8) is on the screen; false on time-out.
    bool wait_for(std::string_view text, int timeout_ms);
    // Waits until bytes appear in what was fed since the start (or clear_raw).
    bool wait_for_output(std::string_view bytes, int timeout_ms);
    // Waits until done() (called without the lock) is true; false on time-out.
    bool wait_until(const std::function<bool()>& done, int timeout_ms);

    std::string screen() const;    // 25 rows joined by '\n', each right-trimmed
    std::string row(int r) const;  // 0-based, right-trimmed
    ScreenCell cell(int r, int c) const;
    std::pair<int, int> cursor() const;  // (row, column), 0-based
    std::string raw() const;             // every byte fed since the start or clear_raw
    void clear_raw();

  private:
    static void vterm_answer(const char* s, std::size_t len, void* user);
    std::string row_locked(int r) const;

    bool utf8_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string raw_;
    std::function<void(const char*, std::size_t)> answer_;
    VTerm* vt_ = nullptr;
    VTermScreen* vscreen_ = nullptr;
};

// The thread that reads the caller's side of the line: while the line is open and the
// reader is not paused, what arrives goes to take under the screen's lock.
class LineReader {
  public:
    explicit LineReader(CallerScreen& screen);
    ~LineReader();  // stops the thread
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // fd (called with the lock held): the descriptor to read, -1 while the line is
    // closed (the reader then waits). take: the bytes read, with the lock held.
    // until_end: the reader ends at the end of the line; else it reads on after a short
    // rest (a pty whose slave nobody holds for the moment).
    void start(std::function<int()> fd, std::function<void(const char*, std::size_t)> take,
               bool until_end = false);
    // Wakes the reader out of its poll (after the line was closed, say).
    void wake();
    // Returns once the reader keeps off the line, until resume.
    void pause();
    void resume();
    void stop();

  private:
    void loop();

    CallerScreen& screen_;
    std::function<int()> fd_;
    std::function<void(const char*, std::size_t)> take_;
    bool until_end_ = false;
    int wake_[2] = {-1, -1};
    bool stop_ = false;
    bool pause_ = false;
    bool paused_ = false;
    std::thread thread_;
};

}  // namespace qtest
