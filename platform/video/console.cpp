// Console wiring: picks the terminal, owns the key decoder fed from it, throttles the
// presenter, and hands the terminal to the sysop's shell and back.
#include "platform/video/console.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/diagnostics.h"
#include "platform/dos/exec.h"
#include "platform/dos/idle.h"
#include "platform/dos/line_names.h"
#include "platform/dos/system.h"
#include "platform/video/cp437.h"
#include "platform/video/presenter.h"

namespace video {

namespace {

constexpr int kPresentMillis = 10;  // at most one terminal update per this time
constexpr int kReadPollMillis = 50;

struct Console {
    bool opened = false;
    int in_fd = -1;
    int out_fd = -1;
    int own_fd = -1;  // a DOOR_CONSOLE device we opened
    std::uint64_t shown_version = ~std::uint64_t{0};
    std::int64_t last_present = -1000;
    std::int64_t last_look = -1;  // the millisecond of the last look that may stand in
    KeyDecoder decoder;
};

Console g;
bool standard_io_allowed = true;

void bell() {
    console_beep();
}

AnsiDriver& ansi() {
    static AnsiDriver driver(screen_target(screen, bell));
    return driver;
}

// The console must never be the caller's own terminal: a caller who reached it would
// hold the sysop's keys (a shell, input from any file). Whatever names the line, the
// files are compared, and the door runs without a local screen when they are the same.
void refuse_caller_line() {
    if (!dos::fd_is_caller_line(STDERR_FILENO)) {
        static const char kText[] =
            "The local console is the caller's line: running without a local screen.\n";
        ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
        (void)ignored;
    }
}

// Chooses the terminal's descriptors; false for headless.
bool choose_terminal() {
    const char* choice = std::getenv("DOOR_CONSOLE");
    if (choice && std::strcmp(choice, "none") == 0) return false;
    if (choice && choice[0] == '/') {
        int fd = open(choice, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !isatty(fd)) {
            if (fd >= 0) close(fd);
            return false;
        }
        if (dos::fd_is_caller_line(fd)) {
            close(fd);
            refuse_caller_line();
            return false;
        }
        g.in_fd = g.out_fd = g.own_fd = fd;
        return true;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    if (!standard_io_allowed) {
        if (dos::fd_is_caller_line(STDIN_FILENO) || dos::fd_is_caller_line(STDOUT_FILENO))
            refuse_caller_line();
        return false;
    }
    if (dos::fd_is_caller_line(STDIN_FILENO) || dos::fd_is_caller_line(STDOUT_FILENO)) {
        refuse_caller_line();
        return false;
    }
    g.in_fd = STDIN_FILENO;
    g.out_fd = STDOUT_FILENO;
    return true;
}

// The sysop's terminal went away (its window closed): stop showing and stop waking
// the idle wait on a descriptor that would stay readable for ever.
void terminal_lost() {
    dos::remove_wake_fd(g.in_fd);
    presenter_close();
    g.in_fd = g.out_fd = -1;
}

// Reads whatever the terminal has sent, waiting up to wait_millis for it, into the decoder.
void pump_input(int wait_millis) {
    if (presenter_active() && g.in_fd >= 0) {
        struct pollfd p {
            g.in_fd, POLLIN, 0
        };
        int ready = poll(&p, 1, wait_millis);
        if (ready > 0 && (p.revents & POLLIN)) {
            char buf[256];
            ssize_t n = read(g.in_fd, buf, sizeof buf);
            if (n > 0)
                g.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)),
                               dos::monotonic_millis());
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                terminal_lost();
        } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            terminal_lost();
        }
    } else if (wait_millis > 0) {
        struct timespec ts {
            wait_millis / 1000, (wait_millis % 1000) * 1000000L
        };
        nanosleep(&ts, nullptr);
    }
    if (g.decoder.pending()) g.decoder.expire(dos::monotonic_millis());
}

void exit_hook() {
    close_console();
}

// The screen's rows down to the cursor as plain text, so the shell starts below what
// the door showed last (its "Type exit" line), as it did on the PC's one screen.
void print_plain_rows(int fd) {
    std::string out;
    std::size_t used = 0;  // out's length up to the last row with text
    int last = std::min(cursor_row(), console_ansi().window_bottom());
    for (int r = 0; r <= last; ++r) {
        std::string line;
        for (const Cell& c : screen.cells[r]) append_utf8(line, cp437_glyph(c.ch));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        out += "\r\n";
        if (!line.empty()) used = out.size();
    }
    out.resize(used);
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
}

int release_terminal(bool give_terminal) {
    if (give_terminal && presenter_active()) {
        console_present(true);
        presenter_suspend();
        print_plain_rows(g.out_fd);
    }
    return -1;
}

void reclaim_terminal(bool give_terminal) {
    if (!give_terminal) return;
    presenter_resume();
    console_present(true);
}

// Before the door blocks, a screen change the throttle held back is shown: nothing
// else would show it until the door wakes again, perhaps a minute later.
void present_before_idle() {
    console_present(true);
}

// A key sequence waiting for its escape time brings the door back when that ends.
int escape_time_bound() {
    int wait = g.decoder.millis_to_expiry(dos::monotonic_millis());
    return wait < 0 ? -1 : wait + 1;
}

void register_hooks() {
    dos::add_exit_hook(exit_hook);
    std::atexit(restore_terminal);
    dos::ExecHandover handover;
    handover.release = release_terminal;
    handover.reclaim = reclaim_terminal;
    dos::add_exec_handover(handover);
}

}  // namespace

void allow_standard_io_console(bool allowed) {
    standard_io_allowed = allowed;
}

void open_console() {
    if (g.opened) return;
    g.opened = true;
    ansi();
    if (choose_terminal() && presenter_open(g.in_fd, g.out_fd)) {
        dos::set_screen_terminal(g.out_fd);
        dos::add_wake_fd(g.in_fd);
        dos::add_idle_hook(present_before_idle);
        console_present(true);
    } else if (g.own_fd >= 0) {
        close(g.own_fd);
        g.own_fd = -1;
        g.in_fd = g.out_fd = -1;
    }
    register_hooks();
    dos::add_wait_bound(escape_time_bound);
}

// The door's last lines stay on the terminal after it ends (the usage lines, a fatal
// error), as they stayed on the PC's screen, although curses leaves its own screen.
void close_console() {
    bool shown = presenter_active();
    if (shown) {
        presenter_show(screen);
        dos::remove_wake_fd(g.in_fd);
    }
    presenter_close();
    if (shown) print_plain_rows(g.out_fd);
    if (g.own_fd >= 0) {
        close(g.own_fd);
        g.own_fd = -1;
    }
}

bool console_has_terminal() {
    return presenter_active();
}

AnsiDriver& console_ansi() {
    return ansi();
}

void console_present(bool force) {
    if (!presenter_active() || screen.version == g.shown_version) return;
    std::int64_t now = dos::monotonic_millis();
    if (!force && now - g.last_present < kPresentMillis) return;
    presenter_show(screen);
    g.shown_version = screen.version;
    g.last_present = now;
}

void console_beep() {
    presenter_beep();
}

bool console_key_waiting(bool recent_look_will_do) {
    // The door looks for a key with every text it displays; there the terminal is asked
    // at most once a millisecond, so a long display does not make a system call per line.
    std::int64_t now = recent_look_will_do ? dos::monotonic_millis() : -1;
    if (!recent_look_will_do || now != g.last_look) pump_input(0);
    g.last_look = now;
    console_present(false);
    return key_available();
}

bool console_peek_key(BiosKey* key) {
    console_key_waiting();
    return peek_key(key);
}

BiosKey console_read_key() {
    BiosKey key;
    console_present(true);
    while (!pop_key(&key)) {
        int wait = g.decoder.millis_to_expiry(dos::monotonic_millis());
        pump_input(wait < 0 || wait > kReadPollMillis ? kReadPollMillis : wait + 1);
        console_present(false);
    }
    return key;
}

// Keys put in from outside the terminal wake a door that waits for one.
void inject_terminal_bytes(std::string_view bytes) {
    g.decoder.feed(bytes, dos::monotonic_millis());
    dos::wake_idle_wait();
}

void inject_key(BiosKey key) {
    push_key(key);
    dos::wake_idle_wait();
}

}  // namespace video
