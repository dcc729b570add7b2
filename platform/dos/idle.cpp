// Idle waits on poll(): the registered wake descriptors end a wait early, the time-out
// bounds it. Built on poll so that faketime scales it like every other timer.
#include "platform/dos/idle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace dos {
namespace {

std::mutex wake_mutex;
std::vector<int> wake_fds;
std::vector<IdleHook> idle_hooks;    // set up once at start-up, before any wait
std::vector<WaitBound> wait_bounds;  // likewise

// Readable after wake_idle_wait until an idle wait takes the event.
int own_wake_fd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void run_idle_hooks() {
    for (IdleHook hook : idle_hooks) hook();
}

int bounded(int max_millis) {
    for (WaitBound bound : wait_bounds) {
        int b = bound();
        if (b >= 0 && (max_millis < 0 || b < max_millis)) max_millis = b;
    }
    return max_millis;
}

}  // namespace

void add_wake_fd(int fd) {
    std::lock_guard<std::mutex> lock(wake_mutex);
    if (fd >= 0 && std::find(wake_fds.begin(), wake_fds.end(), fd) == wake_fds.end())
        wake_fds.push_back(fd);
}

void remove_wake_fd(int fd) {
    std::lock_guard<std::mutex> lock(wake_mutex);
    wake_fds.erase(std::remove(wake_fds.begin(), wake_fds.end(), fd), wake_fds.end());
}

void add_idle_hook(IdleHook hook) {
    if (hook && std::find(idle_hooks.begin(), idle_hooks.end(), hook) == idle_hooks.end())
        idle_hooks.push_back(hook);
}

void add_wait_bound(WaitBound bound) {
    if (bound && std::find(wait_bounds.begin(), wait_bounds.end(), bound) == wait_bounds.end())
        wait_bounds.push_back(bound);
}

void wake_idle_wait() {
    std::uint64_t one = 1;
    ssize_t r = ::write(own_wake_fd(), &one, sizeof one);
    (void)r;
}

void idle_wait(int max_millis) {
    run_idle_hooks();
    int timeout = bounded(max_millis);
    // Kept between waits: an idle wait allocates nothing.
    thread_local std::vector<pollfd> fds;
    fds.clear();
    fds.push_back(pollfd{own_wake_fd(), POLLIN, 0});
    {
        std::lock_guard<std::mutex> lock(wake_mutex);
        for (int fd : wake_fds) fds.push_back(pollfd{fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeout) <= 0) return;
    if (fds[0].revents & POLLIN) {
        std::uint64_t value = 0;
        ssize_t r = ::read(fds[0].fd, &value, sizeof value);
        (void)r;
    }
    // A descriptor closed without being removed would end every wait at once: drop it.
    for (std::size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & POLLNVAL) remove_wake_fd(fds[i].fd);
}

void idle_sleep(int max_millis) {
    run_idle_hooks();
    ::poll(nullptr, 0, max_millis < 0 ? 0 : max_millis);
}

}  // namespace dos
