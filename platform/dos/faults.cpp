// Signal handlers: faults to the run-time error path, SIGHUP/SIGTERM to flags the kit
// polls, the keyboard signals and SIGPIPE and SIGXFSZ ignored.
#include "platform/dos/faults.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include "platform/dos/idle.h"
#include "platform/dos/system.h"

extern "C" char __executable_start;  // provided by the GNU linker

namespace dos {
namespace {

// Set by the handlers after they counted on the wake-up descriptor (lock-free atomics
// are safe in a handler), so a flag seen set means its count is already there.
std::atomic<int> hangup_seen{0};
std::atomic<int> term_seen{0};
bool hangup_taken = false;
bool term_taken = false;
int drained_mask = 0;  // the flags whose wake-up count has been drained
int wake_fd = -1;      // an eventfd: one descriptor where a pipe would take two
std::atomic<bool> installed{false};
volatile sig_atomic_t in_fault = 0;
char alt_stack[64 * 1024];

void wake() {
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }
}

void on_end_signal(int sig) {
    int saved = errno;
    std::atomic<int>& seen = sig == SIGHUP ? hangup_seen : term_seen;
    // Only the first of each kind wakes the idle wait: once drained, the wake-up
    // descriptor stays quiet, so later waits block again instead of spinning.
    if (!seen.load()) {
        wake();
        seen.store(1);
    }
    errno = saved;
}

// The fault location: the instruction pointer when the context holds one.
const void* fault_pc(void* context) {
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(context);
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    auto* uc = static_cast<ucontext_t*>(context);
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)context;
    return nullptr;
#endif
}

constexpr unsigned kFatalPathSeconds = 10;

// The fatal path's watchdog: a thread started when the path starts, that ends the
// program with 99 if the path has not ended it within kFatalPathSeconds. A fault can
// strike while a lock the path needs is held (the allocator's, the serial rings'), and
// the caller must not be left on a hung line. It is a bare thread of the kernel's on a
// stack of its own that lives on system calls alone, so a fault handler may start it:
// no lock, no allocation and nothing of the C library's thread records, whose thread
// state (errno among it) it must never touch. Started only when needed, it costs no
// call's start a thread. A thread rather than a timer signal: a signal would have to
// be taken by a thread that may be the stuck one, inside the fault's handler.
#if defined(__SANITIZE_THREAD__)
#define QUORVAL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVAL_THREAD_SANITIZER 1
#endif
#endif

#ifndef QUORVAL_THREAD_SANITIZER
alignas(64) char watchdog_stack[16 * 1024];

__attribute__((no_sanitize("address", "thread", "undefined"))) int watchdog_main(void*) {
    const unsigned long all_signals = ~0UL;  // the kernel's signal set
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all_signals, nullptr, sizeof all_signals);
    // No signal reaches it, so the sleep is never cut short.
    timespec left{kFatalPathSeconds, 0};
    ::syscall(SYS_nanosleep, &left, nullptr);
    ::syscall(SYS_exit_group, 99);
    return 0;
}

void on_alarm(int) {
    _exit(99);
}

void prepare_watchdog() {}

void start_watchdog() {
    // The thread takes no signals from its start: the door's handlers run on its own.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int flags =
        CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
    const bool started =
        ::clone(watchdog_main, watchdog_stack + sizeof watchdog_stack, flags, nullptr) > 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (started) return;
    // The system refused a thread: a timer signal stands in, taken by whichever thread
    // does not block it.
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(kFatalPathSeconds);
}

#else
// ThreadSanitizer's clone() takes the sanitizer's own locks and handles the new task as
// a forked child, which no fault handler may do; under it the watchdog is an ordinary
// thread made when the handlers are installed, waiting for the path to start.
int watchdog_start_fd = -1;

void prepare_watchdog() {
    static pid_t owner = 0;  // a forked child that installs the handlers gets its own
    if (owner == ::getpid()) return;
    owner = ::getpid();
    watchdog_start_fd = ::eventfd(0, EFD_CLOEXEC);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([] {
        std::uint64_t count = 0;
        while (::read(watchdog_start_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        timespec left{kFatalPathSeconds, 0};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        _exit(99);
    }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void start_watchdog() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(watchdog_start_fd, &one, sizeof one);
}
#endif

// A second fault while the fatal path runs ends the process at once.
[[noreturn]] void fail(int code, std::uint32_t address) {
    if (in_fault) _exit(99);
    in_fault = 1;
    start_watchdog();
    record_runtime_failure(code, address);
    terminate_program(code);
}

void on_fault(int sig, siginfo_t*, void* context) {
    int code = sig == SIGFPE ? fault_division : fault_protection;
    // The handler runs on the alternate stack; unblock the signal so a fault inside
    // the fatal path is delivered again (and ends the process through fail()).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    fail(code, code_address(fault_pc(context)));
}

void on_terminate() {
    fail(fault_terminate, code_address(__builtin_return_address(0)));
}

void on_new_failure() {
    fail(fault_heap_overflow, code_address(__builtin_return_address(0)));
}

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void set_fault_handler(int sig) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
}

void drain_wake_fd() {
    if (wake_fd < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
}

}  // namespace

std::uint32_t code_address(const void* location) {
    auto pc = reinterpret_cast<std::uintptr_t>(location);
    auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
    std::uintptr_t distance = pc >= base ? pc - base : pc;
    return static_cast<std::uint32_t>(distance & 0xFFFFFFFFu);
}

void install_fault_handlers() {
    prepare_watchdog();
    if (installed.exchange(true)) return;
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd >= 0) add_wake_fd(wake_fd);

    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);

    for (int sig : {SIGSEGV, SIGFPE, SIGBUS, SIGILL}) set_fault_handler(sig);
    set_handler(SIGHUP, on_end_signal);
    set_handler(SIGTERM, on_end_signal);
    // SIGXFSZ too: a write past the file-size limit then fails (EFBIG) and takes the
    // failed-write path instead of killing the door with part of a record on disk.
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ}) set_handler(sig, SIG_IGN);
    std::set_terminate(on_terminate);
    std::set_new_handler(on_new_failure);
}

bool carrier_loss_signalled() {
    return hangup_seen.load(std::memory_order_relaxed) != 0;
}
bool end_call_signalled() {
    return term_seen.load(std::memory_order_relaxed) != 0;
}

// The kit asks at every check of the time limit; the descriptor is read only when a signal
// has counted on it since it was last drained, not with a system call each time.
EndSignal take_end_signal() {
    int seen_mask = (hangup_seen.load() ? 1 : 0) | (term_seen.load() ? 2 : 0);
    if (seen_mask & ~drained_mask) {
        drain_wake_fd();
        drained_mask = seen_mask;
    }
    if (hangup_seen && !hangup_taken) {
        hangup_taken = true;
        return EndSignal::carrier_lost;
    }
    if (term_seen && !term_taken) {
        term_taken = true;
        return EndSignal::end_call;
    }
    return EndSignal::none;
}

}  // namespace dos
