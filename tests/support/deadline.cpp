// The watcher of a test step's deadline: one thread per step, asleep in poll() on a pipe
// until the step is over or its time is up.
#include "tests/support/deadline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qtest {

namespace {

std::string current_test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "(no test)";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Waits until fd has news (the write end closed) or the time is up; true when in time.
bool over_in_time(int fd, int seconds) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
    }
}

}  // namespace

Deadline::Deadline(std::string step, int seconds) {
    if (::pipe2(done_, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the deadline of " << step;
        return;
    }
    std::string test = current_test_name();
    watcher_ = std::thread([fd = done_[0], step = std::move(step), test, seconds] {
        if (over_in_time(fd, seconds)) return;
        std::fprintf(stderr, "\n%s: FAILED: %s: not over within %d s\n", test.c_str(), step.c_str(),
                     seconds);
        std::fflush(stderr);
        std::_Exit(1);
    });
}

Deadline::~Deadline() {
    if (done_[1] >= 0) ::close(done_[1]);
    if (watcher_.joinable()) watcher_.join();
    if (done_[0] >= 0) ::close(done_[0]);
}

}  // namespace qtest
