// The real door with a caller on a pty: CPU and wake-ups while it waits at a prompt,
// the time from a caller's key to its echo, and the door's peak memory.
//   QUORVAL_IDLE_SECONDS (default 10) sets how long the idle figure is taken over.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// CPU time of every thread of pid, in seconds, to the nanosecond (the clock-tick counts
// of /proc would round a door's idle minute to whole hundredths).
double cpu_seconds(pid_t pid) {
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Voluntary context switches of every thread of pid: each is a wake-up after a block.
long wakeups(pid_t pid) {
    long total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
}

std::string status_value(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "?";
}

double now_us() {
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
    const char* env_seconds = std::getenv("QUORVAL_IDLE_SECONDS");
    const int idle_seconds = env_seconds ? std::max(1, std::atoi(env_seconds)) : 10;

    qtest::TempDir dir;
    qtest::HostSystem host(dir);
    host.sys.int16(61, 240);  // logged on now (the fixture's default), four hours
    host.write();
    std::filesystem::copy(std::string(SOURCE_DIR) + "/demo/board/C", dir.file("C"),
                          std::filesystem::copy_options::recursive);
    qtest::EnvList env = host.env();
    env.push_back({"DOOR_DRIVE_C", dir.file("C")});

    qtest::CallerPty caller;
    caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.file("C/QUORVAL"), env);
    if (!caller.wait_for("Press (Enter)", 20000)) {
        std::printf("the door did not reach its title screen:\n%s\n", caller.screen().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t pid = caller.pid();
    double cpu0 = cpu_seconds(pid);
    long wake0 = wakeups(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double cpu = cpu_seconds(pid) - cpu0;
    long wakes = wakeups(pid) - wake0;
    std::printf("door idle at a prompt for %d s: %.4f s CPU, %.1f wake-ups a second\n",
                idle_seconds, cpu, static_cast<double>(wakes) / idle_seconds);

    // Key echo at the title's prompt: a letter is echoed, a backspace takes it back.
    std::vector<double> times;
    for (int i = 0; i < 400; ++i) {
        std::size_t before = caller.raw().size();
        double start = now_us();
        caller.send(i % 2 == 0 ? "x" : "\b");
        while (caller.raw().size() == before && now_us() - start < 1e6)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        times.push_back(now_us() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::sort(times.begin(), times.end());
    std::printf("door key echo over %zu keys: median %.0f us, p99 %.0f us\n", times.size(),
                times[times.size() / 2], times[times.size() * 99 / 100]);
    std::printf("door peak memory (VmHWM):%s\n", status_value(pid, "VmHWM:").c_str());
    caller.hang_up();
    caller.wait_exit(20000);
    return 0;
}
