// Idle waits on poll(): the registered wake descriptors end a wait early, the time-out
// bounds it. Built on poll so that faketime scales it like every other timer.
#include "platform/dos/idle.h"

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace dos {
namespace {

std::mutex wake_mutex;
std::vector<int> wake_fds;
std::vector<IdleHook> idle_hooks;  // set up once at start-up, before any wait

void run_idle_hooks() {
    for (IdleHook hook : idle_hooks) hook();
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

void idle_wait(int max_millis) {
    run_idle_hooks();
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::mutex> lock(wake_mutex);
        for (int fd : wake_fds) fds.push_back(pollfd{fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), max_millis < 0 ? 0 : max_millis) <= 0) return;
    // A descriptor closed without being removed would end every wait at once: drop it.
    for (const pollfd& p : fds)
        if (p.revents & POLLNVAL) remove_wake_fd(p.fd);
}

void idle_sleep(int max_millis) {
    run_idle_hooks();
    ::poll(nullptr, 0, max_millis < 0 ? 0 : max_millis);
}

}  // namespace dos
