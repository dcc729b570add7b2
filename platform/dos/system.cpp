// System services: the clock (with a settable test clock), the environment, the
// current directory in DOS form, the run-time failure record and the program's end.
#include "platform/dos/system.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dos/idle.h"
#include "platform/dos/paths.h"

extern "C" char __executable_start;  // provided by the GNU linker

namespace dos {
namespace {

// A test may move the clock from another thread while the door reads it: the set moment
// is kept as one offset from the monotonic clock, in milliseconds of a UTC calendar.
std::atomic<bool> test_clock_set{false};
std::atomic<std::int64_t> test_clock_offset_ms{0};

std::vector<ExitHook> exit_hooks;
RuntimeFailure runtime_failure;
TerminateInterceptor interceptor = nullptr;
int exit_code = 0;

DateTime from_tm(const struct tm& t, int hundredths) {
    return DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                    t.tm_min,         t.tm_sec,     hundredths};
}

DateTime test_clock_now() {
    std::int64_t ms = test_clock_offset_ms.load() + monotonic_millis();
    std::int64_t secs = ms / 1000;
    if (ms % 1000 < 0) --secs;
    time_t t = static_cast<time_t>(secs);
    struct tm parts {};
    ::gmtime_r(&t, &parts);
    return from_tm(parts, static_cast<int>((ms - secs * 1000) / 10));
}

// The PC-like address of a code location: its distance from the start of the code.
std::uint32_t address_of(const void* location) {
    auto pc = reinterpret_cast<std::uintptr_t>(location);
    auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
    return static_cast<std::uint32_t>((pc >= base ? pc - base : pc) & 0xFFFFFFFFu);
}

}  // namespace

std::int64_t calendar_millis(const DateTime& d) {
    struct tm t {};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
    return static_cast<std::int64_t>(::timegm(&t)) * 1000 + d.hundredths * 10;
}

// Wall time from clock_gettime, so faketime moves it too.
DateTime now() {
    if (test_clock_set) return test_clock_now();
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The calendar parts change once a second; the door asks many times a second (the
    // time checks of displayed text), and localtime is the costly part.
    thread_local time_t last_second = -1;
    thread_local struct tm parts {};
    if (ts.tv_sec != last_second) {
        ::localtime_r(&ts.tv_sec, &parts);
        last_second = ts.tv_sec;
    }
    return from_tm(parts, static_cast<int>(ts.tv_nsec / 10000000));
}

void set_test_clock(const DateTime& moment) {
    test_clock_offset_ms = calendar_millis(moment) - monotonic_millis();
    test_clock_set = true;
    wake_idle_wait();  // a wait planned on the old moment plans again
}

void clear_test_clock() {
    test_clock_set = false;
    wake_idle_wait();
}

std::int64_t monotonic_micros() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t monotonic_millis() {
    return monotonic_micros() / 1000;
}

std::string get_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
}

void set_env(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

namespace {

// The descriptors open when the program started, taken before main runs (before the
// program opens anything of its own), so that a number the host names can be told
// from one the program has since opened under it.
struct InheritedFds {
    static constexpr int count = 256;
    bool open[count] = {};
    dev_t dev[count] = {};
    ino_t ino[count] = {};
    InheritedFds() {
        // One poll of every number tells the open ones (a closed one answers POLLNVAL),
        // so start-up looks at those few; the kernel's list in /proc would cost a
        // directory read of its own. Should poll refuse, every number is tried.
        pollfd probe[count];
        for (int fd = 0; fd < count; ++fd) probe[fd] = pollfd{fd, 0, 0};
        int n;
        do {
            n = ::poll(probe, count, 0);
        } while (n < 0 && errno == EINTR);
        for (int fd = 0; fd < count; ++fd)
            if (n < 0 || !(probe[fd].revents & POLLNVAL)) note(fd);
    }
    void note(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        open[fd] = true;
        dev[fd] = st.st_dev;
        ino[fd] = st.st_ino;
    }
};
const InheritedFds inherited_at_start;

}  // namespace

std::string inherited_line_problem(int fd) {
    const std::string what = "descriptor " + std::to_string(fd);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return what + " is not open";
    if (fd < InheritedFds::count &&
        (!inherited_at_start.open[fd] || inherited_at_start.dev[fd] != st.st_dev ||
         inherited_at_start.ino[fd] != st.st_ino))
        return what + " was not open when the door started";
    bool usable =
        (S_ISCHR(st.st_mode) && ::isatty(fd)) || S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode);
    if (!usable) return what + " is not a terminal, socket or pipe";
    return "";
}

void keep_new_files_unwritable_by_others() {
    mode_t mask = ::umask(0);
    ::umask(mask | 022);
}

std::string current_directory() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return std::string();
    return host_to_dos_path(buf);
}

std::uint16_t change_directory(std::string_view dos_path) {
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return 3;
    if (hp.device != DeviceKind::none) return 3;
    if (::chdir(hp.path.c_str()) != 0) return 3;  // DOS answers every failure with 3
    return 0;
}

std::string installed_helper_directory() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    dir += QUORVAL_HELPERS_FROM_BIN;
    char resolved[PATH_MAX];
    struct stat st {};
    if (!::realpath(dir.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    return std::string(resolved) + "/";
}

void add_exit_hook(ExitHook hook) {
    exit_hooks.push_back(hook);
}

void record_runtime_failure(int code, std::uint32_t address) {
    runtime_failure.code = code;
    runtime_failure.address = address;
}

RuntimeFailure recorded_runtime_failure() {
    return runtime_failure;
}

void clear_runtime_failure() {
    runtime_failure = RuntimeFailure{};
}

void runtime_error(int code) {
    record_runtime_failure(code, address_of(__builtin_return_address(0)));
    terminate_program(code);
}

// Each hook is taken off the chain before it runs, so a hook that ends the program
// again (the fatal path does) continues the chain with the hooks that remain and never
// runs twice. The last code given is the one the program leaves with.
void terminate_program(int code) {
    exit_code = code;
    while (!exit_hooks.empty()) {
        ExitHook hook = exit_hooks.back();
        exit_hooks.pop_back();
        hook();
    }
    std::fflush(nullptr);
    if (interceptor) interceptor(exit_code);
    ::_exit(exit_code & 0xFF);
}

void set_terminate_interceptor(TerminateInterceptor replacement) {
    interceptor = replacement;
}

}  // namespace dos
