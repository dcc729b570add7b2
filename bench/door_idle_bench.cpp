// The real door with a caller on a pty, waiting at a prompt: its wake-ups a second and
// CPU, headless and with the local screen shown on a terminal, and the whole for many
// doors at once (a board with many nodes); then the time from a caller's key to its
// echo, and the door's peak memory.
//   QUORVAL_IDLE_SECONDS (default 65) sets how long each idle figure is taken over;
//     the default spans the first idle beeps (55 and 58 seconds of waiting) as well.
//   QUORVAL_IDLE_DOORS (default 250) sets how many doors wait together.
//   QUORVAL_BENCH_BIN runs another build of the door (to compare two builds).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Measured on this machine before the door slept to its deadlines (the key wait woke
// twice a second to look at the clock): the figures of this bench for that build.
constexpr double kBeforeWakeupsHeadless = 2.06;
constexpr double kBeforeCpuPerDoorHeadless = 0.000082;  // seconds of CPU a second
constexpr double kBeforeWakeupsScreen = 2.05;
constexpr double kBeforeCpuPerDoorScreen = 0.000109;
constexpr double kBeforeCorePercent250 = 1.44;
constexpr double kBeforeWakeups250 = 512;

// CPU time of every thread of pid, in seconds, to the nanosecond (the clock-tick counts
// of /proc would round a door's idle minute to whole hundredths).
double cpu_seconds(pid_t pid) {
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Voluntary context switches of every thread of pid: each is a wake-up after a block.
long wakeups(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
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

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

std::string door_binary() {
    const char* other = std::getenv("QUORVAL_BENCH_BIN");
    return other ? other : QUORVAL_BIN;
}

// A terminal for the door's local screen: a pty whose far end this side reads and
// throws away, as a sysop's terminal emulator would take what the door draws.
class SysopTerminal {
  public:
    SysopTerminal() {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) return;
        path_ = name;
        reader_ = std::thread([this] {
            char buf[4096];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0 && ::read(master_, buf, sizeof buf) <= 0) return;
            }
        });
    }
    ~SysopTerminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    SysopTerminal(const SysopTerminal&) = delete;
    SysopTerminal& operator=(const SysopTerminal&) = delete;
    const std::string& path() const { return path_; }

  private:
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// One door on its own board, started and brought to its first prompt.
struct Door {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;

    bool start(const std::string& console) {
        host.sys.int16(61, 240);  // logged on now (the fixture's default), four hours
        host.write();
        std::filesystem::copy(std::string(SOURCE_DIR) + "/demo/board/C", dir.file("C"),
                              std::filesystem::copy_options::recursive);
        qtest::EnvList env = host.env();
        env.push_back({"DOOR_DRIVE_C", dir.file("C")});
        if (!console.empty()) {
            env.push_back({"DOOR_CONSOLE", console});
            env.push_back({"TERM", "xterm-256color"});
        }
        caller.start({door_binary(), "QUORVAL.CNF", dir.path()}, dir.file("C/QUORVAL"), env);
        return true;
    }
    bool at_prompt(int timeout_ms) { return caller.wait_for("Press (Enter)", timeout_ms); }
    void end() {
        caller.hang_up();
        caller.wait_exit(20000);
    }
};

struct IdleFigures {
    double cpu = 0;  // seconds of CPU over the whole time, all doors
    long wakes = 0;  // wake-ups over the whole time, all doors
    int seconds = 0;
};

IdleFigures measure_idle(const std::vector<Door*>& doors, int seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    IdleFigures f;
    f.seconds = seconds;
    std::vector<double> cpu0;
    std::vector<long> wake0;
    for (Door* d : doors) {
        cpu0.push_back(cpu_seconds(d->caller.pid()));
        wake0.push_back(wakeups(d->caller.pid()));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (std::size_t i = 0; i < doors.size(); ++i) {
        f.cpu += cpu_seconds(doors[i]->caller.pid()) - cpu0[i];
        f.wakes += wakeups(doors[i]->caller.pid()) - wake0[i];
    }
    return f;
}

void report_one(const char* what, const IdleFigures& f, double before_wakes, double before_cpu) {
    double wakes = static_cast<double>(f.wakes) / f.seconds;
    double cpu = f.cpu / f.seconds;
    std::printf(
        "door idle at a prompt, %s, %d s: %.3f wake-ups a second, %.2f us CPU a second"
        " (%.4f%% of a core)\n",
        what, f.seconds, wakes, cpu * 1e6, cpu * 100);
    std::printf("   before: %.2f wake-ups a second, %.0f us CPU a second\n", before_wakes,
                before_cpu * 1e6);
}

bool single_door(const char* what, bool with_screen, int seconds, double before_wakes,
                 double before_cpu) {
    std::unique_ptr<SysopTerminal> terminal;
    if (with_screen) terminal = std::make_unique<SysopTerminal>();
    Door door;
    door.start(terminal ? terminal->path() : "");
    if (!door.at_prompt(20000)) {
        std::printf("the door did not reach its title screen:\n%s\n", door.caller.screen().c_str());
        return false;
    }
    report_one(what, measure_idle({&door}, seconds), before_wakes, before_cpu);
    door.end();
    return true;
}

void many_doors(int count, int seconds) {
    std::vector<std::unique_ptr<Door>> doors;
    std::vector<Door*> waiting;
    constexpr int kStartedAtOnce = 25;  // start-ups in flight together
    for (int i = 0; i < count; i += kStartedAtOnce) {
        int batch_end = std::min(count, i + kStartedAtOnce);
        for (int j = i; j < batch_end; ++j) {
            doors.push_back(std::make_unique<Door>());
            doors.back()->start("");
        }
        for (int j = i; j < batch_end; ++j)
            if (doors[static_cast<std::size_t>(j)]->at_prompt(60000))
                waiting.push_back(doors[static_cast<std::size_t>(j)].get());
    }
    IdleFigures f = measure_idle(waiting, seconds);
    double core = f.cpu / f.seconds * 100;
    std::printf(
        "%zu doors idle at a prompt together, %d s: %.4f s CPU, %.3f%% of one core, "
        "%.1f wake-ups a second in all\n",
        waiting.size(), f.seconds, f.cpu, core, static_cast<double>(f.wakes) / f.seconds);
    std::printf(
        "   before: %.2f%% of one core and %.0f wake-ups a second for 250 doors; the "
        "goal: below 0.5%%\n",
        kBeforeCorePercent250, kBeforeWakeups250);
    for (Door* d : waiting) d->caller.hang_up();
    for (Door* d : waiting) d->caller.wait_exit(20000);
}

void key_echo_and_memory() {
    Door door;
    door.start("");
    if (!door.at_prompt(20000)) return;
    // Key echo at the title's prompt: a letter is echoed, a backspace takes it back.
    std::vector<double> times;
    for (int i = 0; i < 400; ++i) {
        std::size_t before = door.caller.raw().size();
        double start = now_us();
        door.caller.send(i % 2 == 0 ? "x" : "\b");
        while (door.caller.raw().size() == before && now_us() - start < 1e6)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        times.push_back(now_us() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::sort(times.begin(), times.end());
    std::printf("door key echo over %zu keys: median %.0f us, p99 %.0f us\n", times.size(),
                times[times.size() / 2], times[times.size() * 99 / 100]);
    std::printf("door peak memory (VmHWM):%s\n", status_value(door.caller.pid(), "VmHWM:").c_str());
    door.end();
}

}  // namespace

int main() {
    const int seconds = env_int("QUORVAL_IDLE_SECONDS", 65);
    const int count = env_int("QUORVAL_IDLE_DOORS", 250);
    if (!single_door("headless", false, seconds, kBeforeWakeupsHeadless, kBeforeCpuPerDoorHeadless))
        return 1;
    if (!single_door("with its screen on a terminal", true, seconds, kBeforeWakeupsScreen,
                     kBeforeCpuPerDoorScreen))
        return 1;
    many_doors(count, seconds);
    key_echo_and_memory();
    return 0;
}
