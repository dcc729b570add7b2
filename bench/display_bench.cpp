// Output to the caller: a 1 MiB text file shown with display_text_file in non-stop mode
// to a caller on a pty, through the interrupt driver and through the BIOS driver,
// against cat of the same file into the same kind of pty. Also the door's own work with
// no line at all, and its peak memory. The local screen is headless unless
// DISPLAY_BENCH_CONSOLE=1 draws it on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/io/serial.h"
#include "tests/support/temp_dir.h"

namespace {

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A raw pty; the reader counts what arrives on the master until `expected` bytes.
struct Pty {
    int master = -1, slave = -1;
    std::string slave_name;
    Pty() {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        slave_name = ttyname(slave);
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        close(master);
        if (slave >= 0) close(slave);
    }
    // Reads until expected bytes arrived (or 60 s of silence); returns the bytes read.
    std::size_t drain(std::size_t expected) {
        std::vector<char> buf(65536);
        std::size_t got = 0;
        while (got < expected) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) break;
            ssize_t n = read(master, buf.data(), buf.size());
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }
};

// The sysop's terminal: a pty named by DOOR_CONSOLE whose master a thread drains (and
// counts) until the bench ends, after the local console has let go of it.
struct ConsoleTerminal {
    Pty pty;
    std::atomic<bool> done{false};
    std::atomic<std::size_t> bytes{0};
    std::thread reader;
    ConsoleTerminal() {
        setenv("DOOR_CONSOLE", pty.slave_name.c_str(), 1);
        if (!getenv("TERM")) setenv("TERM", "xterm", 1);
        reader = std::thread([this] {
            std::vector<char> buf(65536);
            while (!done) {
                pollfd p{pty.master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = read(pty.master, buf.data(), buf.size());
                if (n <= 0) break;
                bytes += static_cast<std::size_t>(n);
            }
        });
    }
    ~ConsoleTerminal() {
        done = true;
        reader.join();
    }
};

std::string make_text(std::size_t size) {
    std::string line(78, ' ');
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        for (std::size_t c = 0; c < line.size(); ++c)
            line[c] = static_cast<char>('!' + (i * 7 + c) % 90);
        text += line + "\r\n";
    }
    text.resize(size);
    return text;
}

double cat_seconds(const std::string& path, std::size_t size) {
    Pty pty;
    double start = now_s();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(pty.slave_name.c_str(), O_WRONLY);
        dup2(fd, 1);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::size_t got = pty.drain(size);
    double seconds = now_s() - start;
    waitpid(pid, nullptr, 0);
    return got == size ? seconds : -1;
}

// The main line's own work: display_text_file with no caller line at all.
double local_seconds(const std::string& name) {
    door.local_connection = true;
    door.non_stop = true;
    door.ansi_graphics = true;
    double start = now_s();
    display_text_file(name);
    return now_s() - start;
}

// The door's side: display_text_file to a caller on the pty.
double door_seconds(const std::string& name, std::size_t size, bool bios_driver) {
    Pty pty;
    setenv("DOOR_COM1", pty.slave_name.c_str(), 1);
    door.local_connection = false;
    door.use_bios_driver = bios_driver;
    door.com_port = 0;
    door.non_stop = true;
    door.ansi_graphics = true;
    init_serial_queues();
    open_port();
    std::atomic<std::size_t> got{0};
    double start = now_s();
    std::thread reader([&] { got = pty.drain(size); });
    display_text_file(name);
    drain_output();
    reader.join();
    double seconds = now_s() - start;
    close_port();
    return got >= size ? seconds : -1;
}

double best_of(int runs, const std::function<double()>& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        double s = f();
        if (s > 0) best = std::min(best, s);
    }
    return best;
}

}  // namespace

int main() {
    qtest::TempDir dir;
    if (chdir(dir.path().c_str()) != 0) return 1;
    const std::size_t mib = 1 << 20;
    dir.write("BIG.TXT", make_text(mib));
    dir.write("QUARTER.TXT", make_text(mib / 4));

    // DISPLAY_BENCH_CONSOLE=1 draws the local screen on a terminal, as for a sysop
    // watching; otherwise the door runs headless.
    const char* with_console = getenv("DISPLAY_BENCH_CONSOLE");
    std::optional<ConsoleTerminal> console;
    if (with_console && *with_console == '1')
        console.emplace();
    else
        setenv("DOOR_CONSOLE", "none", 1);
    init_local_console();
    const char* argv[] = {"quorval", "NONE", dir.path().c_str()};
    init_door_state(3, argv);

    // DISPLAY_BENCH_ONLY=local or =line runs one case 20 times (for profiling it).
    const char* only = getenv("DISPLAY_BENCH_ONLY");
    if (only && *only) {
        bool line = std::string(only) == "line";
        auto once = [&] {
            return line ? door_seconds("BIG.TXT", mib, false) : local_seconds("BIG.TXT");
        };
        std::printf("%s: best of 20 %.1f ms\n", only, best_of(20, once) * 1e3);
        shutdown_local_console();
        return 0;
    }
    double cat = best_of(5, [&] { return cat_seconds(dir.file("BIG.TXT"), mib); });
    double local = best_of(5, [&] { return local_seconds("BIG.TXT"); });
    double irq = best_of(5, [&] { return door_seconds("BIG.TXT", mib, false); });
    // DISPLAY_BENCH_SKIP_BIOS=1 leaves the slow BIOS run out (for profiling the rest).
    const char* skip = getenv("DISPLAY_BENCH_SKIP_BIOS");
    double bios = skip && *skip == '1' ? -1 : door_seconds("QUARTER.TXT", mib / 4, true);

    auto rate = [](double bytes, double s) { return s > 0 ? bytes / s / 1e6 : 0.0; };
    std::printf("1 MiB into a pty, best of 5:\n");
    std::printf("  cat                          %8.1f ms  %7.1f MB/s\n", cat * 1e3, rate(mib, cat));
    std::printf("  display_text_file, interrupt %8.1f ms  %7.1f MB/s  (%.2f of cat)\n", irq * 1e3,
                rate(mib, irq), cat / irq);
    std::printf("  display_text_file, no line   %8.1f ms  %7.1f MB/s  (the door's own work)\n",
                local * 1e3, rate(mib, local));
    std::printf("  display_text_file, BIOS      %8.1f ms  %7.1f MB/s  (256 KiB, one run)\n",
                bios * 1e3, rate(mib / 4, bios));
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    if (console)
        std::printf("local screen drawn on a terminal: %.1f KiB sent to it\n",
                    console->bytes / 1024.0);
    std::printf("peak memory (RSS): %.1f MiB\n", ru.ru_maxrss / 1024.0);
    shutdown_local_console();
    return 0;
}
