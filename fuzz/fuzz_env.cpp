// The fuzz targets' call. Link-time wrappers (-Wl,--wrap) stand between the door and
// the system while a call runs. The door's clock is virtual: the monotonic clock every
// time of the door is read from (clock_gettime) runs ahead by what the waits skipped,
// and the door's calendar with it. poll: on the door's main line a pure pause (no
// descriptors) returns at once and moves the clock on by its length; an idle wait
// (marked by an idle hook) looks once without waiting and, when nothing is there, moves
// the clock on the same way; any other wait with a deadline (the output waits for room
// on the line) waits a thousandth of its length for real, enough for the serial handler
// to do its part, and moves the clock on by the rest. So the door's fixed delays (two
// seconds for a refused PCBOARD.SYS, fifteen at the fatal path) cost nothing, a prompt
// no key answers ends by the keyboard time-out, and so does output a caller holds
// paused, instead of holding the fuzzer. The serial handler's own waits stay real.
// open, unlink and renameat2 refuse (EACCES) any file outside the call's directory
// except /dev/null, so a mutated path in PCBOARD.DAT cannot write over the machine's
// files.
#include "fuzz/fuzz_env.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <filesystem>
#include <new>
#include <thread>

#include "doorkit/host/door_startup.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/macros.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/serial.h"
#include "doorkit/sysop/status_line.h"
#include "platform/dos/faults.h"
#include "platform/dos/idle.h"
#include "platform/dos/system.h"
#include "platform/serial/uart.h"
#include "platform/video/keyboard.h"
#include "platform/video/screen.h"

namespace fuzzenv {
namespace {

std::atomic<bool> call_running{false};
thread_local bool clock_thread = false;    // the door's main line: its pauses are virtual
thread_local bool idle_wait_next = false;  // the next poll is the door's idle wait
std::string jail_root;                     // the call directory, resolved
std::string line_path;                     // the caller's line, which the door opens too

void mark_idle_wait() {
    if (clock_thread) idle_wait_next = true;
}

[[noreturn]] void throw_end(int code) {
    throw ProgramEnd{code};
}

// How far the virtual clock runs ahead of the real one, in nanoseconds; it only grows.
std::atomic<std::int64_t> clock_ahead_ns{0};

// A pause of ms on the door's clock, without waiting for it. The clock counts in
// hundredths, so a shorter pause moves it one hundredth (else it would never end).
void move_clock(int ms) {
    if (ms < 10) ms = 10;
    clock_ahead_ns += std::int64_t{ms} * 1000000;
}

// Whether the door may touch path while a call runs.
// The line is let through only as the serial layer opens it (non-blocking), so no host
// file the fuzzer names can be the caller's terminal.
bool inside_jail(const char* path, int flags = 0) {
    if (!call_running || path == nullptr || *path == '\0') return true;
    std::string p(path);
    if (p == "/dev/null") return true;
    if ((flags & O_NONBLOCK) && !line_path.empty() && p == line_path) return true;
    if (p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return false;
        p = std::string(cwd) + "/" + p;
    }
    char buf[PATH_MAX];
    std::string resolved;
    if (::realpath(p.c_str(), buf)) {
        resolved = buf;
    } else {
        std::size_t slash = p.rfind('/');
        std::string dir = slash == 0 ? "/" : p.substr(0, slash);
        if (!::realpath(dir.c_str(), buf)) return true;  // the real call fails anyway
        resolved = std::string(buf) + "/" + p.substr(slash + 1);
    }
    return resolved == jail_root || resolved.starts_with(jail_root + "/");
}

void clear_directory(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace
}  // namespace fuzzenv

extern "C" {
int __real_clock_gettime(clockid_t clock, struct timespec* ts);
int __real_poll(struct pollfd* fds, nfds_t nfds, int timeout);
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_unlink(const char* path);
int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                     unsigned int flags);

int __wrap_poll(struct pollfd* fds, nfds_t nfds, int timeout) {
    bool idle = fuzzenv::idle_wait_next;
    fuzzenv::idle_wait_next = false;
    if (!fuzzenv::clock_thread || !fuzzenv::call_running || timeout == 0)
        return __real_poll(fds, nfds, timeout);
    if (nfds == 0) {
        if (timeout > 0) fuzzenv::move_clock(timeout);
        return 0;
    }
    if (!idle) {
        if (timeout < 0) return __real_poll(fds, nfds, timeout);
        // A thousandth of the wait for real (the handler thread sends meanwhile), the
        // rest on the virtual clock.
        timespec part{0, static_cast<long>(timeout) * 1000};
        int ready = ::ppoll(fds, nfds, &part, nullptr);
        if (ready == 0) fuzzenv::move_clock(timeout);
        return ready;
    }
    int ready = __real_poll(fds, nfds, 0);
    // A wait with no deadline at all passes a minute at a time.
    if (ready == 0) fuzzenv::move_clock(timeout > 0 ? timeout : 60000);
    return ready;
}

// The monotonic clock, ahead by what the door's waits skipped (for every thread, so the
// serial handler's times agree with the main line's).
int __wrap_clock_gettime(clockid_t clock, struct timespec* ts) {
    int r = __real_clock_gettime(clock, ts);
    if (r != 0 || clock != CLOCK_MONOTONIC) return r;
    std::int64_t ns = std::int64_t{ts->tv_sec} * 1000000000 + ts->tv_nsec +
                      fuzzenv::clock_ahead_ns.load(std::memory_order_relaxed);
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
    return 0;
}

// open's third argument is read only when the flags create a file, as open does.
static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    if (!fuzzenv::inside_jail(path, flags)) {
        errno = EACCES;
        return -1;
    }
    return __real_open(path, flags, mode);
}

int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    if (!fuzzenv::inside_jail(path, flags)) {
        errno = EACCES;
        return -1;
    }
    return __real_open64(path, flags, mode);
}

int __wrap_unlink(const char* path) {
    if (!fuzzenv::inside_jail(path)) {
        errno = EACCES;
        return -1;
    }
    return __real_unlink(path);
}

int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                     unsigned int flags) {
    // The door renames with AT_FDCWD only.
    if (!fuzzenv::inside_jail(oldpath) || !fuzzenv::inside_jail(newpath)) {
        errno = EACCES;
        return -1;
    }
    return __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
}

namespace fuzzenv {

const qtest::TempDir& call_dir() {
    static qtest::TempDir dir;
    return dir;
}

void init() {
    static bool done = false;
    if (done) return;
    done = true;
    char buf[PATH_MAX];
    jail_root = ::realpath(call_dir().path().c_str(), buf) ? buf : call_dir().path();
    ::setenv("DOOR_CONSOLE", "none", 1);
    ::unsetenv("KELDEBUG");
    ::unsetenv("COMSPEC");
    for (const char* v : {"DOOR_LPT1", "DOOR_LPT2", "DOOR_DRIVE_C", "DOOR_TELNET", "DOOR_CHARSET",
                          "DOOR_KEYBOARD_TIMEOUT"})
        ::unsetenv(v);
    dos::set_terminate_interceptor(throw_end);
    clock_thread = true;
    dos::add_idle_hook(mark_idle_wait);

    // The door's handlers are installed once, here; the ones the sanitizers and the
    // fuzzer set are put back so that a fault is theirs to report. SIGPIPE stays
    // ignored as in the door: a write to a closed line must fail, not end the process.
    const int kept[] = {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGTSTP};
    struct sigaction saved[sizeof kept / sizeof kept[0]];
    for (std::size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i)
        sigaction(kept[i], nullptr, &saved[i]);
    std::terminate_handler terminate = std::get_terminate();
    std::new_handler on_new = std::get_new_handler();
    dos::install_fault_handlers();
    for (std::size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i)
        sigaction(kept[i], &saved[i], nullptr);
    std::set_terminate(terminate);
    std::set_new_handler(on_new);
}

Call::Call() : host(call_dir()) {
    init();
    clear_directory(jail_root);
    // Logged on at 10:00, the moment the clock is set to.
    host.sys.int16(52, 600).text(56, 5, "10:00");
    // Names relative to the directory, as the seed files write them.
    host.dat.set(29, "USERS").set(30, "CALLER").set(41, "NODESTAT").set(47, "CLOSING");
}

Call::~Call() {
    finish();
}

void Call::write_host() const {
    host.write();
    write("QUORVAL.CNF", store_config());
    write("CLOSING", "\r\n@X0FGoodbye, $FIRST$, from $SYSOP$ on node $NODE$.\r\n");
    write("DEPT/dept.scr", "@X1EThe department\r\n");
    write("DEPT/describ.lst", "@X0EThe first product\r\n$NAME$, it is yours.\r\n");
    write("DEPT/prices.lst", "A100  The first product   $19.95\r\n");
    write("DEPT/howto.lst", "Order by card (item 5) or by mail.\r\n");
}

void Call::write(std::string_view name, std::string_view bytes) const {
    call_dir().write(name, bytes);
}

std::string store_config(std::string_view driver_line) {
    return std::string(driver_line) +
           "\r\nThe Fuzz BBS\r\nAnn\r\nLantern\r\n\r\nHeading one\r\nHeading two\r\n"
           "Heading three\r\n02\r\nStreet address\r\nCity\r\nNUL\r\nUTIL\r\nThe Fuzz BBS\r\n"
           "1 Mill Street\r\nMillbrook\r\nVMADS\r\n01\r\nHardware Corner\r\nDEPT\r\n";
}

void use_host_records() {
    for (StatusView view :
         {StatusView::normal, StatusView::help, StatusView::areas, StatusView::caller})
        show_status_line(view);
    Str255 line("$C$ $B$ $N$ $R$ $@$ $FIRST$ $SCRATCH$ $MAIL$ $SYSOP$ $NAME$ $CONF$ $TIME$ $NODE$");
    expand_macros(line);
    display_line(line.view());
    time_limit_check();
    show_time_left(true);
    show_status_line(StatusView::normal);
}

void caller_types(std::string_view bytes) {
    bytes = bytes.substr(0, serial::ring_size);
    for (char c : bytes) serial::receive_byte_for_test(static_cast<std::uint8_t>(c));
}

void Call::remove(std::string_view name) const {
    std::error_code ec;
    std::filesystem::remove(call_dir().file(name), ec);
}

void Call::begin(bool local) {
    local_ = local;
    ::unsetenv("DOOR_COM1");
    ::unsetenv("DOOR_COM2");
    // The caller's line is a pty the door opens by its name (a line named by descriptor
    // must have been open when the program started). Its slave is put in raw mode
    // before the caller's bytes go in, so the terminal driver leaves them as they are.
    int master = local ? -1 : ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                           ? ::ptsname(master)
                           : nullptr;
    int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios raw{};
    if (slave >= 0 && ::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        line_path = name;
        ::setenv("DOOR_COM1", name, 1);
        ::setenv("DOOR_COM2", name, 1);
        std::string_view sent = std::string_view(caller_sent).substr(0, serial::ring_size - 1);
        while (!sent.empty()) {
            ssize_t n = ::write(master, sent.data(), sent.size());
            if (n <= 0) break;
            sent.remove_prefix(static_cast<std::size_t>(n));
        }
        // The caller reads everything the door sends, so output never backs up.
        caller_stop_ = ::eventfd(0, EFD_CLOEXEC);
        int stop = caller_stop_;
        int patience = hang_up_after_ms;
        caller_ = std::thread([master, stop, patience] {
            char buf[4096];
            // The caller's patience runs on the real clock, not the door's.
            auto real_millis = [] {
                timespec ts{};
                __real_clock_gettime(CLOCK_MONOTONIC, &ts);
                return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
            };
            const std::int64_t give_up = real_millis() + patience;
            for (;;) {
                int wait = -1;
                if (patience > 0) {
                    std::int64_t left = give_up - real_millis();
                    if (left <= 0) {
                        // The door holds a caller who is still there: under FUZZ_STRICT a
                        // fault, else the caller gives up and hangs up.
                        if (std::getenv("FUZZ_STRICT")) std::abort();
                        break;
                    }
                    wait = static_cast<int>(left);
                }
                pollfd p[2] = {{master, POLLIN, 0}, {stop, POLLIN, 0}};
                if (::poll(p, 2, wait) < 0 && errno != EINTR) break;
                if (p[1].revents) break;
                if ((p[0].revents & POLLIN) && ::read(master, buf, sizeof buf) < 0 &&
                    errno != EAGAIN)
                    break;
            }
            ::close(master);  // the caller's side closes: the door sees the hang-up
        });
    } else if (master >= 0) {
        ::close(master);
        master = -1;
    }
    if (!caller_.joinable()) master = -1;
    line_fds_[0] = slave;
    line_fds_[1] = master;
    video::clear_keys();
    char cwd[PATH_MAX];
    home_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (::chdir(jail_root.c_str()) != 0) std::abort();
    dos::set_test_clock({2026, 12, 22, 10, 0, 0, 0});
    call_running = true;
}

void Call::init_program() {
    const std::string& dir = jail_root;
    const char* argv[] = {"quorval", "QUORVAL.CNF", dir.c_str(), "LOCAL"};
    int argc = local_ ? 4 : 3;
    init_door_program(argc, argv);
}

void Call::start_door() {
    init_program();
    door_startup();
}

void Call::end_door() {
    door_exit();
}

void Call::finish() {
    if (!call_running) return;
    // The door's own end stops the handler; an end by the fatal path may not have.
    close_port();
    serial::port_close();
    call_running = false;
    if (::chdir(home_.c_str()) != 0) std::abort();
    dos::clear_test_clock();
    video::clear_keys();
    door.input_file_active = false;
    if (caller_stop_ >= 0) {
        std::uint64_t one = 1;
        if (::write(caller_stop_, &one, sizeof one) < 0) std::abort();
    }
    if (caller_.joinable()) caller_.join();
    if (caller_stop_ >= 0) ::close(caller_stop_);
    caller_stop_ = -1;
    line_path.clear();
    if (line_fds_[0] >= 0) ::close(line_fds_[0]);  // the master was closed by the caller
    line_fds_[0] = line_fds_[1] = -1;
}

}  // namespace fuzzenv
