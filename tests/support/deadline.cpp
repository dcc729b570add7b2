// Test deadlines on the real-time interval timer: a small table of the deadlines in
// force, the timer set for the nearest, and a SIGALRM handler that writes the message of
// the one that passed and ends the program.
#include "tests/support/deadline.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qtest {

namespace {

constexpr int kSlots = 16;

struct Slot {
    std::atomic<bool> used{false};
    std::int64_t end_ms = 0;  // CLOCK_MONOTONIC
    char message[512] = {};   // written whole before `used` is set
};

Slot slots[kSlots];
std::mutex table_mutex;  // makers and enders; the handler only reads

std::int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sets the timer for the nearest deadline in force (or stops it); the table is locked.
void arm_nearest() {
    std::int64_t nearest = -1;
    for (const Slot& s : slots)
        if (s.used && (nearest < 0 || s.end_ms < nearest)) nearest = s.end_ms;
    itimerval t{};
    if (nearest >= 0) {
        std::int64_t left = nearest - monotonic_ms();
        if (left < 1) left = 1;
        t.it_value.tv_sec = static_cast<time_t>(left / 1000);
        t.it_value.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
    }
    setitimer(ITIMER_REAL, &t, nullptr);
}

void on_alarm(int) {
    const std::int64_t now = monotonic_ms();
    for (const Slot& s : slots) {
        if (!s.used || s.end_ms > now) continue;
        ssize_t ignored = write(STDERR_FILENO, s.message, std::strlen(s.message));
        (void)ignored;
        _exit(1);
    }
    // Nothing has passed yet (the timer's grain): look again shortly.
    itimerval t{};
    t.it_value.tv_usec = 10000;
    setitimer(ITIMER_REAL, &t, nullptr);
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &sa, nullptr);
    });
}

std::string current_test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "(no test)";
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

Deadline::Deadline(const std::string& step, int seconds) {
    install_handler();
    std::lock_guard<std::mutex> lock(table_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].used) continue;
        std::snprintf(slots[i].message, sizeof slots[i].message,
                      "\n%s: FAILED: %s: not over within %d s\n", current_test_name().c_str(),
                      step.c_str(), seconds);
        slots[i].end_ms = monotonic_ms() + std::int64_t{seconds} * 1000;
        slots[i].used = true;
        slot_ = i;
        arm_nearest();
        return;
    }
    ADD_FAILURE() << "more than " << kSlots << " deadlines at once; none for " << step;
}

Deadline::~Deadline() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> lock(table_mutex);
    slots[slot_].used = false;
    arm_nearest();
}

}  // namespace qtest
