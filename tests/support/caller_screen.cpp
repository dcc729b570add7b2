/*
 * Keeps what came down a line twice, as raw bytes and as a screen drawn by libvterm, and answers
 * queries about both. A LineReader thread polls the descriptor and hands each chunk to its
 * receiver with the screen's mutex held. feed relies on its caller for that lock, while the query
 * methods take it themselves. The waiting methods look again about every 20 ms until their
 * deadline.
 */
#include "tests/support/caller_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/cp437.h"

namespace qtest {

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

// A default colour still carries a palette or RGB value in libvterm, so it is tested first and
// gives -1; otherwise an indexed colour gives its palette index.
int color_index(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;  // a direct colour, which the door never sends
}

}  // namespace

CallerScreen::CallerScreen(bool utf8) : utf8_(utf8) {
    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    vscreen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vscreen_, 1);
    vterm_output_set_callback(vt_, &CallerScreen::vterm_answer, this);
}

CallerScreen::~CallerScreen() {
    vterm_free(vt_);
}

// Called from within vterm_input_write, so the mutex is already held and the answer function must
// not lock it again.
void CallerScreen::vterm_answer(const char* s, std::size_t len, void* user) {
    auto* self = static_cast<CallerScreen*>(user);
    if (self->answer_) self->answer_(s, len);
}

// raw_ gets the bytes before conversion: in CP437 mode 0xDB adds one byte there but reaches the
// emulator as E2 96 88.
void CallerScreen::feed(std::string_view bytes) {
    raw_.append(bytes);
    std::string text = utf8_ ? std::string(bytes) : cp437_to_utf8(bytes);
    vterm_input_write(vt_, text.data(), text.size());
    cv_.notify_all();
}

// done runs unlocked because predicates such as screen() take the mutex, which is not recursive. A
// notify between the test and the wait is missed; the 20 ms limit covers that.
bool CallerScreen::wait_until(const std::function<bool()>& done, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (done()) return true;
        if (now_ms() >= deadline) return false;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool CallerScreen::wait_for(std::string_view text, int timeout_ms) {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
}

bool CallerScreen::wait_for_output(std::string_view bytes, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        // The whole log is searched, so a match split over two chunks is found, and so is old
        // output until clear_raw.
        if (raw_.find(bytes) != std::string::npos) return true;
        if (now_ms() >= deadline) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::string CallerScreen::row_locked(int r) const {
    std::string out;
    for (int c = 0; c < kCols; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &cell);
        if (cell.chars[0] == 0) {
            // An erased cell has a width and becomes a space; outside the grid the zeroed cell
            // stays untouched, so row(30) is empty.
            if (cell.width != 0) out += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            out += utf8_of(cell.chars[i]);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string CallerScreen::row(int r) const {
    std::lock_guard<std::mutex> lock(mu_);
    return row_locked(r);
}

std::string CallerScreen::screen() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (int r = 0; r < kRows; ++r) {
        if (r) out += '\n';
        out += row_locked(r);
    }
    return out;
}

ScreenCell CallerScreen::cell(int r, int c) const {
    std::lock_guard<std::mutex> lock(mu_);
    VTermScreenCell vc{};
    vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &vc);
    ScreenCell out;
    out.text = vc.chars[0] ? utf8_of(vc.chars[0]) : " ";
    out.fg = color_index(vc.fg, true);
    out.bg = color_index(vc.bg, false);
    out.bold = vc.attrs.bold;
    out.blink = vc.attrs.blink;
    out.reverse = vc.attrs.reverse;
    return out;
}

std::pair<int, int> CallerScreen::cursor() const {
    std::lock_guard<std::mutex> lock(mu_);
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col};
}

std::string CallerScreen::raw() const {
    std::lock_guard<std::mutex> lock(mu_);
    return raw_;
}

void CallerScreen::clear_raw() {
    std::lock_guard<std::mutex> lock(mu_);
    raw_.clear();
}

LineReader::LineReader(CallerScreen& screen) : screen_(screen) {
    // Non-blocking, so draining ends when the pipe is empty and wake cannot hang on a full one.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
}

LineReader::~LineReader() {
    stop();
    close(wake_[0]);
    close(wake_[1]);
}

void LineReader::start(std::function<int()> fd, std::function<void(const char*, std::size_t)> take,
                       bool until_end) {
    fd_ = std::move(fd);
    take_ = std::move(take);
    until_end_ = until_end;
    thread_ = std::thread(&LineReader::loop, this);
}

void LineReader::wake() {
    ssize_t ignored = write(wake_[1], "x", 1);
    (void)ignored;
}

void LineReader::pause() {
    std::unique_lock<std::mutex> lock(screen_.mutex());
    pause_ = true;
    wake();
    // Waiting releases the mutex so that the loop can park; stop_ is tested too, since a loop that
    // has ended can no longer set paused_.
    screen_.changed().wait(lock, [&] { return paused_ || stop_; });
}

void LineReader::resume() {
    std::lock_guard<std::mutex> lock(screen_.mutex());
    pause_ = false;
    screen_.changed().notify_all();
}

void LineReader::stop() {
    {
        // notify_all reaches a parked thread, wake one inside poll. The mutex is released before
        // join because the loop needs it to finish.
        std::lock_guard<std::mutex> lock(screen_.mutex());
        stop_ = true;
        screen_.changed().notify_all();
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

void LineReader::loop() {
    char buf[4096];
    std::condition_variable& cv = screen_.changed();
    std::unique_lock<std::mutex> lock(screen_.mutex());
    while (!stop_) {
        // A line already hung up counts as parked, so pause does not wait for it to reopen.
        if (pause_ || fd_() < 0) {
            paused_ = true;
            cv.notify_all();
            cv.wait(lock, [&] { return stop_ || (!pause_ && fd_() >= 0); });
            paused_ = false;
            continue;
        }
        const int fd = fd_();
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        lock.unlock();
        int r = poll(fds, 2, 200);
        lock.lock();
        if (r <= 0) continue;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // The lock was off during poll: if the line was closed or a pause requested meanwhile, the
        // bytes are left unread.
        if (stop_ || pause_ || fd_() != fd) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                take_(buf, static_cast<std::size_t>(n));
                cv.notify_all();
            } else if (until_end_) {
                return;  // the far end closed the line
            } else {
                // Nobody holds the far end for the moment: wait for it to open again.
                lock.unlock();
                // A pty master with no open slave reports POLLHUP at once, so without this sleep
                // the loop would spin.
                usleep(10000);
                lock.lock();
            }
        }
    }
}

}  // namespace qtest
