// Figures for the serial engine on a real pty: throughput of 1 MiB through the
// interrupt driver's handler (against `cat` of the same bytes into a pty, and the BIOS
// driver's one-byte sends), keystroke echo latency, the CPU an idle waiting line uses,
// and peak memory; and over loopback TCP, 1 MiB as today's bytes, with telnet
// on (plain text, and CP437 art with its 0xFF bytes doubled) and with a UTF-8 caller.
// Reports; never passes or fails.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/idle.h"
#include "platform/serial/charset.h"
#include "platform/serial/telnet.h"
#include "platform/serial/uart.h"
#include "tests/support/line_caller.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1u << 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// Reads n bytes from fd (the caller's side); false when the line ended first.
bool read_exactly(int fd, std::size_t n) {
    static char buf[65536];
    while (n > 0) {
        ssize_t got = read(fd, buf, std::min(n, sizeof buf));
        if (got <= 0) return false;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void open_engine(const Pty& pty, bool handler) {
    setenv("DOOR_COM1", ("fd:" + std::to_string(pty.slave)).c_str(), 1);
    std::string why;
    if (!serial::port_open(1, &why)) {
        std::fprintf(stderr, "cannot open the line: %s\n", why.c_str());
        std::exit(1);
    }
    serial::reset_rings();
    if (handler) serial::engine_start();
}

// 1 MiB in the sender's 255-byte pieces, queued as the kit's send does (hold above
// 2700 queued bytes until 2400 remain).
double interrupt_driver_seconds() {
    Pty pty;
    open_engine(pty, true);
    std::string piece(255, 'x');
    std::thread caller([&] { read_exactly(pty.master, kMiB); });
    auto start = Clock::now();
    for (std::size_t sent = 0; sent < kMiB; sent += piece.size()) {
        std::size_t n = std::min(piece.size(), kMiB - sent);
        if (serial::transmit_count() > 2700) serial::wait_transmit_at_most(2400);
        serial::transmit_queue_text(std::string_view(piece).substr(0, n));
    }
    caller.join();
    double s = seconds_since(start);
    serial::port_close();
    return s;
}

// The kit's pattern for a text file: each line is its text, then CR and LF sent one
// by one, with the line end's throttle (hold above 2400 queued bytes).
double kit_line_pattern_seconds() {
    Pty pty;
    open_engine(pty, true);
    std::string text(78, 'y');
    std::thread caller([&] { read_exactly(pty.master, kMiB); });
    auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < kMiB) {
        std::size_t n = std::min(text.size(), kMiB - sent);
        if (serial::transmit_count() > 2700) serial::wait_transmit_at_most(2400);
        serial::transmit_queue_text(std::string_view(text).substr(0, n));
        sent += n;
        serial::wait_transmit_at_most(2400);
        for (char c : {'\r', '\n'}) {
            if (sent == kMiB) break;
            serial::transmit_queue_text(std::string_view(&c, 1));
            ++sent;
        }
    }
    caller.join();
    double s = seconds_since(start);
    serial::port_close();
    return s;
}

double bios_driver_seconds(std::size_t bytes) {
    Pty pty;
    open_engine(pty, false);
    std::thread caller([&] { read_exactly(pty.master, bytes); });
    auto start = Clock::now();
    for (std::size_t i = 0; i < bytes; ++i) serial::line_write_byte(serial::port_line(), 'x');
    caller.join();
    double s = seconds_since(start);
    serial::port_close();
    return s;
}

struct TcpRun {
    const char* name;
    const char* telnet;   // DOOR_TELNET
    const char* charset;  // DOOR_CHARSET
    bool art;             // CP437 art (every byte value, 0xFF among them) instead of text
};

// 1 MiB through the interrupt driver onto a TCP line, in the sender's 255-byte pieces;
// the caller reads every byte the line sends (the encoded form).
constexpr std::size_t kTcpBytes = kMiB;
double tcp_line_seconds(const TcpRun& run) {
    std::string piece(255, 'x');
    if (run.art)
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i + 1);
    std::vector<std::uint8_t> encoded(3 * piece.size());
    const auto* in = reinterpret_cast<const std::uint8_t*>(piece.data());
    std::size_t per_piece = piece.size();
    if (std::string(run.charset) == "utf8")
        per_piece = serial::utf8_encode(in, piece.size(), encoded.data());
    else if (std::string(run.telnet) == "on")
        per_piece = serial::telnet_escape(in, piece.size(), encoded.data());
    const std::size_t pieces = (kTcpBytes + piece.size() - 1) / piece.size();
    const std::size_t wire = pieces * per_piece + (std::string(run.telnet) == "on" ? 6 : 0);
    int fds[2];
    qtest::tcp_pair(fds);
    setenv("DOOR_TELNET", run.telnet, 1);
    setenv("DOOR_CHARSET", run.charset, 1);
    setenv("DOOR_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
    std::string why;
    if (!serial::port_open(1, &why)) {
        std::fprintf(stderr, "cannot open the line: %s\n", why.c_str());
        std::exit(1);
    }
    serial::reset_rings();
    serial::engine_start();
    std::thread caller([&] { read_exactly(fds[1], wire); });
    auto start = Clock::now();
    for (std::size_t i = 0; i < pieces; ++i) {
        if (serial::transmit_count() > 2700) serial::wait_transmit_at_most(2400);
        serial::transmit_queue_text(piece);
    }
    caller.join();
    double s = seconds_since(start);
    serial::port_close();
    unsetenv("DOOR_TELNET");
    unsetenv("DOOR_CHARSET");
    close(fds[0]);
    close(fds[1]);
    return s;
}

// The codecs alone: nanoseconds per byte to encode 3000-byte rings' worth of text or art
// (a copy of the same bytes for comparison).
void codec_figures() {
    std::string text(3000, 'x'), art(3000, ' ');
    for (std::size_t i = 0; i < art.size(); ++i) art[i] = static_cast<char>(i % 256);
    std::vector<std::uint8_t> out(3 * 3000);
    constexpr int rounds = 20000;
    auto per_byte = [&](const std::string& in, int kind) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
        std::size_t sink = 0;
        auto start = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            if (kind == 0) {
                std::copy(p, p + in.size(), out.data());
                sink += out[static_cast<std::size_t>(r) % in.size()];
            } else if (kind == 1) {
                sink += serial::telnet_escape(p, in.size(), out.data());
            } else {
                sink += serial::utf8_encode(p, in.size(), out.data());
            }
        }
        double ns = seconds_since(start) * 1e9 / (static_cast<double>(rounds) * in.size());
        if (sink == 1) std::printf(" ");  // keeps the work from being dropped
        return ns;
    };
    std::printf("serial: encoding cost, ns per byte of the door's output\n");
    std::printf("  copy (today)        text %.3f  art %.3f\n", per_byte(text, 0), per_byte(art, 0));
    std::printf("  telnet 0xFF escape  text %.3f  art %.3f\n", per_byte(text, 1), per_byte(art, 1));
    std::printf("  UTF-8               text %.3f  art %.3f\n", per_byte(text, 2), per_byte(art, 2));
}

// `cat` of a 1 MiB file into a pty, process start included.
double cat_seconds() {
    char path[] = "/tmp/serial-bench-XXXXXX";
    int fd = mkstemp(path);
    std::string data(kMiB, 'x');
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        return -1;
    close(fd);
    Pty pty;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pty.slave, 1);
        execlp("cat", "cat", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    read_exactly(pty.master, kMiB);
    double s = seconds_since(start);
    waitpid(pid, nullptr, 0);
    unlink(path);
    return s;
}

// The caller types a key and waits for its echo; the door's side runs as the kit's key
// wait does (idle wait on the receive ring, take the byte, send it back).
std::vector<double> echo_latencies_us(int keys) {
    Pty pty;
    open_engine(pty, true);
    std::atomic<bool> stop{false};
    std::thread door([&] {
        while (!stop) {
            std::uint8_t b;
            if (serial::receive_take(b)) {
                serial::transmit_queue_text(std::string_view(reinterpret_cast<char*>(&b), 1));
                continue;
            }
            dos::idle_wait(250);
        }
    });
    std::vector<double> us;
    for (int i = 0; i < keys; ++i) {
        char key = static_cast<char>('a' + i % 26);
        auto start = Clock::now();
        if (write(pty.master, &key, 1) != 1) break;
        if (!read_exactly(pty.master, 1)) break;
        us.push_back(seconds_since(start) * 1e6);
    }
    stop = true;
    door.join();
    serial::port_close();
    std::sort(us.begin(), us.end());
    return us;
}

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A line with nobody typing, the main line in the kit's idle wait, for a few seconds.
void idle_figures(double seconds, double& cpu, int& wakeups) {
    Pty pty;
    open_engine(pty, true);
    double before = cpu_seconds();
    auto start = Clock::now();
    wakeups = 0;
    while (seconds_since(start) < seconds) {
        dos::idle_wait(250);
        ++wakeups;
    }
    cpu = cpu_seconds() - before;
    serial::port_close();
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    double cat_s = cat_seconds();
    double irq_s = interrupt_driver_seconds();
    double lines_s = kit_line_pattern_seconds();
    double bios_s = bios_driver_seconds(kMiB / 4) * 4;
    std::printf("serial: 1 MiB into a pty\n");
    std::printf("  cat                 %8.1f ms  %7.1f MB/s\n", cat_s * 1e3, 1.048576 / cat_s);
    std::printf("  interrupt driver    %8.1f ms  %7.1f MB/s  (%.2f of cat)\n", irq_s * 1e3,
                1.048576 / irq_s, cat_s / irq_s);
    std::printf(
        "  interrupt driver, 80-column lines (text, CR, LF sent apart)\n"
        "                      %8.1f ms  %7.1f MB/s  (%.2f of cat)\n",
        lines_s * 1e3, 1.048576 / lines_s, cat_s / lines_s);
    std::printf("  BIOS driver         %8.1f ms  %7.3f MB/s  (from 256 KiB, one-byte sends)\n",
                bios_s * 1e3, 1.048576 / bios_s);
    const TcpRun tcp_runs[] = {
        {"today's bytes (telnet off)", "off", "cp437", false},
        {"telnet on, text", "on", "cp437", false},
        {"telnet on, CP437 art (0xFF doubled)", "on", "cp437", true},
        {"telnet off, CP437 art", "off", "cp437", true},
        {"utf8, CP437 art", "off", "utf8", true},
        {"utf8 and telnet, CP437 art", "on", "utf8", true},
    };
    std::printf(
        "serial: 1 MiB through the interrupt driver onto loopback TCP (best of 9, interleaved)\n");
    // Rounds over all the kinds, so a busy moment of the machine falls on each alike.
    constexpr std::size_t kinds = sizeof tcp_runs / sizeof tcp_runs[0];
    double best[kinds];
    std::fill(best, best + kinds, 1e9);
    tcp_line_seconds(tcp_runs[0]);  // a first connection warms the loopback path
    for (int round = 0; round < 9; ++round)
        for (std::size_t k = 0; k < kinds; ++k)
            best[k] = std::min(best[k], tcp_line_seconds(tcp_runs[k]));
    for (std::size_t k = 0; k < kinds; ++k)
        std::printf("  %-38s %7.1f ms  %7.1f MB/s of the door's bytes  (%.2f of today's)\n",
                    tcp_runs[k].name, best[k] * 1e3, 1.048576 / best[k], best[0] / best[k]);
    codec_figures();
    std::vector<double> us = echo_latencies_us(1000);
    if (!us.empty())
        std::printf(
            "serial: echo latency over %zu keys: median %.1f us, p99 %.1f us, max %.1f us\n",
            us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back());
    double cpu = 0;
    int wakeups = 0;
    idle_figures(5.0, cpu, wakeups);
    std::printf("serial: idle line for 5 s: %.4f s CPU, %d idle-wait returns (%.1f/s)\n", cpu,
                wakeups, wakeups / 5.0);
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    std::printf("serial: peak RSS %.1f MiB\n", static_cast<double>(r.ru_maxrss) / 1024.0);
    return 0;
}
