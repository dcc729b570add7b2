// Output to the caller, measured on the real door: quorval runs with its signal handlers
// and fatal-path set-up, a caller on a pty, and either no local screen or a local screen
// on a pty whose other side is drained. The caller asks for a 1 MiB department
// description non-stop ("1 NS"); the time from the text's first byte to its last byte at
// the caller is set against `cat` of the same bytes into a pty, in the same run, with the
// same reader (it searches only the bytes it has not searched yet). Both drivers, with
// and without the screen. Then the start-up: from exec to the first byte at the caller,
// against a small C program that reads the same four host files and writes one line.
//   DISPLAY_BENCH_RUNS (default 21) sets how many displays (and cat runs) are made;
//   DISPLAY_BENCH_SAMPLES prints every display's figures.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const std::string kBegin = "BENCH-TEXT-BEGIN";
const std::string kEnd = "BENCH-TEXT-END";

// A raw pty pair; the master is the reading side.
struct Pty {
    int master = -1, slave = -1;
    std::string slave_name;
    Pty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        slave_name = ttyname(slave);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// The one reader of both sides: reads the master in large pieces and notes when the
// text's first marker and its last marker arrived. Only bytes not yet searched are
// searched (with the marker's length less one of overlap).
struct Reader {
    int fd;
    std::string seen;  // the bytes since the last reset
    std::vector<char> buf = std::vector<char>(1 << 17);

    // Reads until text appears (after `from`); false after timeout_s of nothing.
    bool wait_for(const std::string& text, double timeout_s = 30) {
        std::size_t searched = 0;
        double end = now_s() + timeout_s;
        for (;;) {
            std::size_t from = searched >= text.size() ? searched - text.size() + 1 : 0;
            if (seen.find(text, from) != std::string::npos) return true;
            searched = seen.size();
            if (!read_some(end)) return false;
        }
    }
    bool read_some(double until) {
        int left = static_cast<int>((until - now_s()) * 1000);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) return false;
        seen.append(buf.data(), static_cast<std::size_t>(n));
        return true;
    }
    // Seconds from the read that brought the first marker to the one that brought the
    // last; -1 when the text did not arrive whole.
    double time_text(double timeout_s = 60) {
        seen.clear();
        double end = now_s() + timeout_s;
        double first = -1;
        std::size_t searched = 0;
        for (;;) {
            if (!read_some(end)) return -1;
            double t = now_s();
            std::size_t from = searched >= kEnd.size() ? searched - kEnd.size() + 1 : 0;
            if (first < 0 && seen.find(kBegin, from) != std::string::npos) first = t;
            if (first >= 0 && seen.find(kEnd, from) != std::string::npos) return t - first;
            searched = seen.size();
            // Only the tail need be kept for the search (the caller's bytes are not checked).
            if (seen.size() > (1u << 20)) {
                seen.erase(0, seen.size() - kEnd.size());
                searched = seen.size();
            }
        }
    }
};

std::string make_text(std::size_t size) {
    std::string text = kBegin + "\r\n";
    std::string line(78, ' ');
    for (std::size_t i = 0; text.size() + 80 + kEnd.size() < size; ++i) {
        for (std::size_t c = 0; c < line.size(); ++c)
            line[c] = static_cast<char>('!' + (i * 7 + c) % 90);
        if (line.find('$') != std::string::npos) std::replace(line.begin(), line.end(), '$', '.');
        text += line + "\r\n";
    }
    return text + kEnd + "\r\n";
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// cat of the file into a fresh pty, the reader on the master.
double cat_once(const std::string& path) {
    Pty pty;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(pty.slave_name.c_str(), O_WRONLY);
        dup2(fd, 1);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Reader r{pty.master};
    double s = r.time_text();
    waitpid(pid, nullptr, 0);
    return s;
}

// The sysop's terminal: a pty named by DOOR_CONSOLE whose master a thread drains.
struct ConsoleTerminal {
    Pty pty;
    std::atomic<bool> done{false};
    std::atomic<std::size_t> bytes{0};
    std::thread reader;
    ConsoleTerminal() {
        struct winsize ws {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ioctl(pty.master, TIOCSWINSZ, &ws);
        reader = std::thread([this] {
            std::vector<char> buf(65536);
            while (!done) {
                pollfd p{pty.master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = read(pty.master, buf.data(), buf.size());
                if (n <= 0) {
                    if (n < 0 && errno == EIO) {
                        poll(nullptr, 0, 5);
                        continue;
                    }
                    break;
                }
                bytes += static_cast<std::size_t>(n);
            }
        });
    }
    ~ConsoleTerminal() {
        done = true;
        reader.join();
    }
};

struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};

    explicit Board(const std::string& text) {
        host.write();
        dir.mkdir("D1");
        dir.write("D1/dept.scr", "Welcome to the bench\r\n\x1A");
        dir.write("D1/describ.lst", text);
        dir.write("D1/describ.lstG", text);
        dir.write("D1/prices.lst", "PRICES\r\n\x1A");
        dir.write("D1/howto.lst", "HOWTO\r\n\x1A");
        dir.write("BENCH.TXT", text);
    }
    // The host files anew (a run writes them back) and the configuration for a driver.
    void config(const std::string& driver) {
        host.write();
        std::vector<std::string> l = {driver,     "Bench BBS", "Ann",        "Sysop", "",
                                      "Head One", "Head Two",  "Head Three", "1",     "Address 1"};
        for (const char* v : {"nul", "UTIL", "R1", "R2", "R3", "VM", "1", "Bench Shop", "D1\\"})
            l.push_back(v);
        std::string out;
        for (const auto& line : l) out += line + "\r\n";
        dir.write("QUORVAL.CNF", out);
    }
};

// Starts quorval with the caller on `caller`'s slave and the console named by console.
pid_t start_door(const Board& b, const Pty& caller, const std::string& console) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    setenv("DOOR_COM1", caller.slave_name.c_str(), 1);
    setenv("DOOR_CONSOLE", console.c_str(), 1);
    setenv("TERM", "xterm", 1);
    for (const auto& [k, v] : b.host.env()) setenv(k.c_str(), v.c_str(), 1);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(b.dir.path().c_str()) != 0) _exit(126);
    // DISPLAY_BENCH_WRAP runs the door under a profiler ("strace -c -f -o FILE").
    std::vector<std::string> args;
    if (const char* wrap = getenv("DISPLAY_BENCH_WRAP")) {
        std::string w = wrap;
        for (std::size_t at = 0; at < w.size();) {
            std::size_t end = w.find(' ', at);
            if (end == std::string::npos) end = w.size();
            if (end > at) args.push_back(w.substr(at, end - at));
            at = end + 1;
        }
    }
    for (const char* a : {QUORVAL_BIN, "QUORVAL.CNF"}) args.push_back(a);
    args.push_back(b.dir.path());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// VmHWM of a process, in KiB (-1 when unknown).
long peak_kib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
    fclose(f);
    return kib;
}

// Each display's time and each cat's, in seconds.
struct Samples {
    std::vector<double> v;
    double best() const { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }
    double median() const {
        if (v.empty()) return -1;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};

struct Figures {
    Samples door, cat;
    long peak_kib = -1;  // the door's peak memory after the displays
    static double ratio(double door, double cat) { return door > 0 && cat > 0 ? cat / door : 0; }
    // The median of each display's ratio to the cat run next to it: a pair sees the same
    // moment of the machine, so a slow spell of the machine counts against neither side.
    double paired_ratio() const {
        Samples r;
        for (std::size_t i = 0; i < door.v.size() && i < cat.v.size(); ++i)
            r.v.push_back(ratio(door.v[i], cat.v[i]));
        return r.median();
    }
};

// One door run: the caller goes to the main menu, then shows the text non-stop `runs`
// times; a cat of the same bytes runs between the displays, so both see the same machine.
Figures measure(Board& b, const std::string& driver, bool screen, int runs) {
    const bool samples = getenv("DISPLAY_BENCH_SAMPLES") != nullptr;
    b.config(driver);
    Pty caller;
    std::unique_ptr<ConsoleTerminal> term;
    if (screen) term = std::make_unique<ConsoleTerminal>();
    pid_t pid = start_door(b, caller, screen ? term->pty.slave_name : "none");
    Reader r{caller.master};
    Figures f;
    auto step = [&](const char* wait, const char* keys) {
        if (!r.wait_for(wait)) {
            std::printf("   the door did not show [%s]\n", wait);
            return false;
        }
        r.seen.clear();
        write_all(caller.master, keys);
        return true;
    };
    if (step("Press (Enter)", "\r") && step("Do you need help?", "\r") &&
        step("Press (Enter)", "\r") && step("Enter your Choice >", "")) {
        for (int i = 0; i < runs; ++i) {
            double c = cat_once(b.dir.file("BENCH.TXT"));
            if (c <= 0) {
                std::printf("   cat's text did not arrive whole\n");
                break;
            }
            f.cat.v.push_back(c);
            write_all(caller.master, "1 NS\r");
            double d = r.time_text();
            if (d < 0) {
                std::printf("   the text did not arrive whole\n");
                break;
            }
            f.door.v.push_back(d);
            if (samples) std::printf("    door %.2f ms  cat %.2f ms\n", d * 1e3, c * 1e3);
            // The text ends with "Press (Enter)" (it may have come in the read that
            // brought the text's end); then the main menu asks again.
            if (!step("Press (Enter)", "\r") || !r.wait_for("Enter your Choice >")) break;
            r.seen.clear();
        }
        f.peak_kib = peak_kib(pid);
        write_all(caller.master, "Q\r");
        r.wait_for("Closing the Door!", 10);
    }
    close(caller.master);
    caller.master = -1;
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) poll(nullptr, 0, 50);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return f;
}

// Start-up: exec to the first byte at the caller. The reference is a C program that
// reads the same four files and writes one line to the same kind of line.
double first_byte_once(const Board& b, bool reference) {
    Pty caller;
    double start = now_s();
    pid_t pid;
    if (reference) {
        pid = fork();
        if (pid == 0) {
            if (chdir(b.dir.path().c_str()) != 0) _exit(126);
            execl(STARTUP_REFERENCE_BIN, STARTUP_REFERENCE_BIN, caller.slave_name.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    } else {
        pid = start_door(b, caller, "none");
    }
    Reader r{caller.master};
    double got = r.read_some(now_s() + 20) ? now_s() - start : -1;
    close(caller.master);
    caller.master = -1;
    // Only the start counts: the program is not let run to its end.
    kill(reference ? pid : -pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return got;
}

double best_first_byte(const Board& b, bool reference, int runs) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        double s = first_byte_once(b, reference);
        if (s > 0 && (best < 0 || s < best)) best = s;
    }
    return best;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* env_runs = getenv("DISPLAY_BENCH_RUNS");
    // DISPLAY_BENCH_ONLY=N runs only case N (0 to 3) and no start-up figures;
    // DISPLAY_BENCH_ONLY=start only the start-up figures.
    const char* only = getenv("DISPLAY_BENCH_ONLY");
    const bool start_only = only && std::string(only) == "start";
    const int runs = env_runs ? std::max(1, atoi(env_runs)) : 21;
    const std::size_t mib = 1 << 20;
    Board b(make_text(mib));

    std::printf(
        "1 MiB department description shown non-stop to a caller on a pty,\n"
        "first byte to last byte, %d displays, each next to a cat of the same bytes into a\n"
        "pty in the same run; the ratio is the median of the pairs' ratios:\n",
        runs);
    struct Case {
        const char* name;
        const char* driver;
        bool screen;
    } cases[] = {
        {"interrupt driver, headless   ", "Interrupt", false},
        {"interrupt driver, with screen", "Interrupt", true},
        {"BIOS driver, headless        ", "Bios", false},
        {"BIOS driver, with screen     ", "Bios", true},
    };
    int n = -1;
    for (const auto& c : cases) {
        if (++n, only && (start_only || atoi(only) != n)) continue;
        Figures f = measure(b, c.driver, c.screen, runs);
        std::printf(
            "  %s  ratio %.2f of cat  (medians: door %.2f ms, cat %.2f ms; best: %.2f / %.2f ms;"
            " door peak %.1f MiB)\n",
            c.name, f.paired_ratio(), f.door.median() * 1e3, f.cat.median() * 1e3,
            f.door.best() * 1e3, f.cat.best() * 1e3, f.peak_kib / 1024.0);
    }
    if (only && !start_only) return 0;
    b.config("Interrupt");
    double door_start = best_first_byte(b, false, 15);
    double ref_start = best_first_byte(b, true, 15);
    std::printf(
        "start-up to the first byte at the caller, best of 15:\n"
        "  door %.2f ms  C reference %.2f ms  ratio %.2f of the reference\n",
        door_start * 1e3, ref_start * 1e3, door_start > 0 ? ref_start / door_start : 0.0);
    return 0;
}
