// Output to the caller, measured on the real door: quorval runs with its signal handlers
// and fatal-path set-up, and either no local screen or a local screen on a pty whose
// other side is drained. The caller asks for a 1 MiB department description non-stop
// ("1 NS"); the time from the text's first byte to its last byte at the caller is set
// against `cat` of the bytes that reached the caller, in the same run, into the same kind
// of line, with the same reader (it searches only the bytes it has not searched yet).
//   - a caller on a pty: both drivers, with and without the screen;
//   - a caller on a loopback TCP socket with telnet on (0xFF doubled), in CP437 and in
//     UTF-8, with plain text and with box art full of 0xFF bytes;
//   - a busy board: 100 doors each showing the text to its own caller at the same moment,
//     against 100 cats of the same bytes at the same moment, and the door's CPU per MiB;
//   - the start-up: from exec to the first byte at the caller, against a small C
//     program that reads the same four host files and writes one line.
//   DISPLAY_BENCH_RUNS (default 21) sets how many displays (and cat runs) a case makes;
//   DISPLAY_BENCH_SAMPLES prints every display's figures;
//   DISPLAY_BENCH_ONLY=N runs only case N, =busy only the busy board, =start only the
//   start-up; BUSY_BENCH_DOORS (default 100) and BUSY_BENCH_ROUNDS (default 5) size the
//   busy board.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include "tests/support/line_caller.h"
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

enum class LineKind { pty, telnet };

// The caller's line as a BBS hands it over: a pty (the door opens the slave by name) or
// a telnet socket (the door inherits its end as descriptor 3).
struct CallerLine {
    std::unique_ptr<Pty> pty;
    int caller_fd = -1;  // the caller's side, read by the reader
    int door_fd = -1;    // the socket end the door inherits (telnet)
    std::string door_com;

    explicit CallerLine(LineKind kind) {
        if (kind == LineKind::pty) {
            pty = std::make_unique<Pty>();
            caller_fd = pty->master;
            door_com = pty->slave_name;
            return;
        }
        int fds[2] = {-1, -1};
        qtest::tcp_pair(fds);
        door_fd = fds[0];
        caller_fd = fds[1];
        door_com = "fd:3";
    }
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;
    ~CallerLine() {
        close_door_end();
        if (!pty && caller_fd >= 0) close(caller_fd);
    }
    // In a child: the line as descriptor `target` (inheritable), for the door (3, a
    // socket only: a pty it opens by name) or for cat (1).
    void give_to_child(int target) const {
        int fd = pty ? open(pty->slave_name.c_str(), O_RDWR | O_NOCTTY) : door_fd;
        if (fd != target) {
            dup2(fd, target);
        } else {
            fcntl(fd, F_SETFD, 0);
        }
    }
    // The parent's copy of the door's end, once the child has it.
    void close_door_end() {
        if (door_fd >= 0) close(door_fd);
        door_fd = -1;
    }
    void hang_up() {
        if (pty) {
            close(pty->master);
            pty->master = -1;
        } else if (caller_fd >= 0) {
            close(caller_fd);
        }
        caller_fd = -1;
    }
};

// The one reader of both sides: reads the caller's side in large pieces and notes when
// the text's first marker and its last marker arrived. Only bytes not yet searched are
// searched (with the marker's length less one of overlap).
struct Reader {
    int fd;
    std::string seen;  // the bytes since the last reset
    std::vector<char> buf = std::vector<char>(1 << 17);
    double first = -1;  // when the text's first marker came (time_text)
    double last = -1;   // when its last marker came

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
    // last; -1 when the text did not arrive whole. With capture, the bytes from the first
    // marker to the end of the last are kept there.
    double time_text(std::string* capture = nullptr, double timeout_s = 60) {
        seen.clear();
        double end = now_s() + timeout_s;
        first = last = -1;
        std::size_t searched = 0;
        for (;;) {
            if (!read_some(end)) return -1;
            double t = now_s();
            std::size_t from = searched >= kEnd.size() ? searched - kEnd.size() + 1 : 0;
            if (first < 0 && seen.find(kBegin, from) != std::string::npos) first = t;
            std::size_t at = first >= 0 ? seen.find(kEnd, from) : std::string::npos;
            if (at != std::string::npos) {
                last = t;
                if (capture) {
                    std::size_t begin = seen.find(kBegin);
                    *capture = seen.substr(begin, at + kEnd.size() - begin);
                }
                return t - first;
            }
            searched = seen.size();
            // Only the tail need be kept for the search (the caller's bytes are not checked).
            if (!capture && seen.size() > (1u << 20)) {
                seen.erase(0, seen.size() - kEnd.size());
                searched = seen.size();
            }
        }
    }
};

// 78-character lines of printable ASCII, CR LF after each.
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

// Box art as boards draw it: frames of double and single lines, shades and blocks, and
// runs of 0xFF (the PC's blank that is not a space) between them.
std::string make_art(std::size_t size) {
    static const char* const kRows[] = {
        "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCB\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB",
        "\xBA\xFF\xFF\xFF\xB0\xB1\xB2\xDB\xFF\xFF\xFF\xFF\xFF\xBA\xDC\xDF\xDE\xDD\xFF\xFF\xFF\xBA",
        "\xC7\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD7\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB6",
        "\xBA\xDA\xC4\xBF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xBA\x80\x81\x9A\xE1\xFB\xFE\xFF\xBA",
        "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCA\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC",
    };
    std::string text = kBegin + "\r\n";
    for (std::size_t i = 0; text.size() + 100 + kEnd.size() < size; ++i) {
        const std::string piece = kRows[i % 5];
        std::string line;
        while (line.size() + piece.size() <= 78) line += piece;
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

// A cat that waits at a gate (a pipe's read end) for its byte before it runs, so many
// can start at the same moment; gate -1 runs at once.
// cat of the file with the line as its standard output. With held, cat stops at its exec
// (it is traced) and waits there, loaded, until let_go: a busy board's cats then start
// streaming at one moment, as the doors waiting at their menus do.
pid_t start_cat(CallerLine& line, const std::string& path, bool held = false) {
    pid_t pid = fork();
    if (pid == 0) {
        line.give_to_child(1);
        if (held) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    line.close_door_end();
    if (held) {
        int status = 0;
        waitpid(pid, &status, 0);  // stopped by the exec's trap
    }
    return pid;
}

void let_go(pid_t pid) {
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
}

// cat of the file into a fresh line of the given kind, the reader on the caller's side.
double cat_once(const std::string& path, LineKind kind) {
    CallerLine line(kind);
    pid_t pid = start_cat(line, path);
    Reader r{line.caller_fd};
    double s = r.time_text();
    line.hang_up();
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

const char* const kDescription = "D1/describ.lst";

struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};

    explicit Board(const std::string& text) {
        host.write();
        dir.mkdir("D1");
        dir.write("D1/dept.scr", "Welcome to the bench\r\n\x1A");
        dir.write(kDescription, text);
        dir.write("D1/prices.lst", "PRICES\r\n\x1A");
        dir.write("D1/howto.lst", "HOWTO\r\n\x1A");
    }
    // Another node of a board: its own host files, the same department files (linked).
    explicit Board(const Board& other) {
        host.write();
        dir.mkdir("D1");
        for (const char* name : {"D1/dept.scr", kDescription, "D1/prices.lst", "D1/howto.lst"})
            if (link(other.dir.file(name).c_str(), dir.file(name).c_str()) != 0)
                dir.write(name, other.dir.read(name));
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

// Starts quorval with the caller on `line` and the console named by console; with
// reference, the start-up reference instead, started the same way (its own session,
// the same environment and standard files, the board's directory) with the line's
// name as its argument, so that the start-up figures compare the programs alone.
pid_t start_door(const Board& b, CallerLine& line, const std::string& console,
                 const char* charset = "cp437", bool reference = false) {
    // The program's arguments, made before the fork: the child only sets up and execs.
    // DISPLAY_BENCH_WRAP runs the door under a profiler ("strace -c -f -o FILE").
    std::vector<std::string> args;
    if (reference) {
        args = {STARTUP_REFERENCE_BIN, line.door_com};
    } else {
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
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) {
        line.close_door_end();
        return pid;
    }
    setsid();
    if (line.door_fd >= 0) line.give_to_child(3);
    setenv("DOOR_COM1", line.door_com.c_str(), 1);
    setenv("DOOR_CHARSET", charset, 1);
    setenv("DOOR_CONSOLE", console.c_str(), 1);
    setenv("TERM", "xterm", 1);
    for (const auto& [k, v] : b.host.env()) setenv(k.c_str(), v.c_str(), 1);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(b.dir.path().c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Ends a door: the caller hangs up, the door has ten seconds to close.
void end_door(pid_t pid, CallerLine& line) {
    line.hang_up();
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) poll(nullptr, 0, 50);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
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

// The CPU time of all of a process's threads so far, in seconds (the scheduler's
// nanosecond count, far finer than the clock ticks of /proc/PID/stat).
double cpu_seconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return 0;
    double total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns) / 1e9;
        fclose(f);
    }
    closedir(d);
    return total;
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

double ratio(double door, double cat) {
    return door > 0 && cat > 0 ? cat / door : 0;
}

struct Figures {
    Samples door, cat;
    Samples door_cpu;       // the door's CPU (all its threads) for each display
    long peak_kib = -1;     // the door's peak memory after the displays
    std::size_t wire = 0;   // the text's bytes as they reached the caller
    bool complete = false;  // every display arrived whole
    // The median of each display's ratio to the cat run next to it: a pair sees the same
    // moment of the machine, so a slow spell of the machine counts against neither side.
    double paired_ratio() const {
        Samples r;
        for (std::size_t i = 0; i < door.v.size() && i < cat.v.size(); ++i)
            r.v.push_back(ratio(door.v[i], cat.v[i]));
        return r.median();
    }
};

// The caller's steps from the door's start to the main menu, and from the end of a
// display back to it.
bool step(Reader& r, int fd, const char* wait, const char* keys) {
    if (!r.wait_for(wait)) {
        std::printf("   the door did not show [%s]\n", wait);
        return false;
    }
    r.seen.clear();
    write_all(fd, keys);
    return true;
}
bool to_main_menu(Reader& r, int fd) {
    return step(r, fd, "Press (Enter)", "\r") && step(r, fd, "Do you need help?", "\r") &&
           step(r, fd, "Press (Enter)", "\r") && step(r, fd, "Enter your Choice >", "");
}
// The text ends with "Press (Enter)" (it may have come in the read that brought the
// text's end); then the main menu asks again.
bool back_to_main_menu(Reader& r, int fd) {
    if (r.seen.find("Press (Enter)", r.seen.rfind(kEnd)) == std::string::npos &&
        !r.wait_for("Press (Enter)"))
        return false;
    r.seen.clear();
    write_all(fd, "\r");
    if (!r.wait_for("Enter your Choice >")) return false;
    r.seen.clear();
    return true;
}

struct Case {
    const char* name;
    const char* driver;
    bool screen;
    LineKind line;
    const char* charset;
    bool art;
};

// One door run: the caller goes to the main menu and shows the text non-stop once to
// learn the bytes that reach it (they become cat's file), then `runs` times more; a cat
// of those bytes runs between the displays, so both see the same machine.
Figures measure(Board& b, const Case& c, int runs) {
    const bool samples = getenv("DISPLAY_BENCH_SAMPLES") != nullptr;
    b.config(c.driver);
    CallerLine caller(c.line);
    std::unique_ptr<ConsoleTerminal> term;
    if (c.screen) term = std::make_unique<ConsoleTerminal>();
    pid_t pid = start_door(b, caller, c.screen ? term->pty.slave_name : "none", c.charset);
    Reader r{caller.caller_fd};
    Figures f;
    std::string wire;
    const std::string wire_path = b.dir.file("WIRE.TXT");
    if (to_main_menu(r, caller.caller_fd)) {
        write_all(caller.caller_fd, "1 NS\r");
        bool ok = r.time_text(&wire) > 0 && back_to_main_menu(r, caller.caller_fd);
        if (ok) {
            f.wire = wire.size();
            qtest::write_file(wire_path, wire + "\r\n");
        } else {
            std::printf("   the first display did not arrive whole\n");
        }
        for (int i = 0; ok && i < runs; ++i) {
            double cs = cat_once(wire_path, c.line);
            if (cs <= 0) {
                std::printf("   cat's text did not arrive whole\n");
                break;
            }
            const double cpu_before = cpu_seconds(pid);
            write_all(caller.caller_fd, "1 NS\r");
            double d = r.time_text();
            f.door_cpu.v.push_back(cpu_seconds(pid) - cpu_before);
            if (d < 0) {
                std::printf("   the text did not arrive whole\n");
                break;
            }
            f.cat.v.push_back(cs);
            f.door.v.push_back(d);
            if (samples) std::printf("    door %.2f ms  cat %.2f ms\n", d * 1e3, cs * 1e3);
            if (!back_to_main_menu(r, caller.caller_fd)) break;
        }
        f.complete = static_cast<int>(f.door.v.size()) == runs;
        f.peak_kib = peak_kib(pid);
        write_all(caller.caller_fd, "Q\r");
        r.wait_for("Closing the Door!", 10);
    }
    end_door(pid, caller);
    return f;
}

// --- The busy board ---

struct BusyFigures {
    Samples door, cat;            // each caller's first byte to last byte
    Samples door_span, cat_span;  // each round: the go to the last caller's last byte
    Samples round_ratio;          // each round pair: median cat over median door
    double door_cpu = 0, cat_cpu = 0;
    double mib = 0;  // MiB shown by the doors (and by the cats)
    int failures = 0;
};

// The doors of a busy board, each at its main menu with its own caller.
struct Node {
    std::unique_ptr<Board> board;
    std::unique_ptr<CallerLine> line;
    std::unique_ptr<Reader> reader;
    pid_t pid = -1;
    bool ready = false;
};

BusyFigures busy_board(const Board& source, const Case& c, int doors, int rounds) {
    BusyFigures f;
    std::vector<Node> nodes(static_cast<std::size_t>(doors));
    for (auto& n : nodes) {
        n.board = std::make_unique<Board>(source);
        n.board->config(c.driver);
        n.line = std::make_unique<CallerLine>(c.line);
        n.pid = start_door(*n.board, *n.line, "none", c.charset);
        n.reader = std::make_unique<Reader>(Reader{n.line->caller_fd});
    }
    for (auto& n : nodes) n.ready = to_main_menu(*n.reader, n.line->caller_fd);
    // The first display at once, to learn the bytes that reach a caller.
    std::string wire;
    const std::string wire_path = source.dir.file("BUSY-WIRE.TXT");
    auto door_round = [&](bool first) {
        std::vector<double> took(nodes.size(), -1), last(nodes.size(), -1);
        std::vector<std::thread> readers;
        std::vector<double> cpu_before(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) cpu_before[i] = cpu_seconds(nodes[i].pid);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].ready) continue;
            readers.emplace_back([&, i] {
                Node& n = nodes[i];
                took[i] = n.reader->time_text(first && i == 0 ? &wire : nullptr);
                last[i] = n.reader->last;
                n.ready = took[i] > 0 && back_to_main_menu(*n.reader, n.line->caller_fd);
            });
        }
        const double go = now_s();
        for (auto& n : nodes)
            if (n.ready) write_all(n.line->caller_fd, "1 NS\r");
        for (auto& t : readers) t.join();
        Samples round;
        double end = go;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (took[i] <= 0) {
                ++f.failures;
                continue;
            }
            round.v.push_back(took[i]);
            end = std::max(end, last[i]);
            if (!first) f.door_cpu += cpu_seconds(nodes[i].pid) - cpu_before[i];
        }
        if (!first) {
            f.door.v.insert(f.door.v.end(), round.v.begin(), round.v.end());
            f.door_span.v.push_back(end - go);
            f.mib += static_cast<double>(round.v.size());
        }
        return round.median();
    };
    auto cat_round = [&]() {
        std::vector<std::unique_ptr<CallerLine>> lines;
        std::vector<pid_t> pids;
        for (int i = 0; i < doors; ++i) {
            lines.push_back(std::make_unique<CallerLine>(c.line));
            pids.push_back(start_cat(*lines.back(), wire_path, true));
        }
        std::vector<double> took(lines.size(), -1), last(lines.size(), -1);
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < lines.size(); ++i)
            readers.emplace_back([&, i] {
                Reader r{lines[i]->caller_fd};
                took[i] = r.time_text();
                last[i] = r.last;
            });
        const double go = now_s();
        for (pid_t pid : pids) let_go(pid);
        for (auto& t : readers) t.join();
        Samples round;
        double end = go;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            lines[i]->hang_up();
            rusage ru{};
            int status = 0;
            wait4(pids[i], &status, 0, &ru);
            f.cat_cpu += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
            if (took[i] <= 0) continue;
            round.v.push_back(took[i]);
            end = std::max(end, last[i]);
        }
        f.cat.v.insert(f.cat.v.end(), round.v.begin(), round.v.end());
        f.cat_span.v.push_back(end - go);
        return round.median();
    };
    door_round(true);
    if (wire.empty()) {
        std::printf("   the first display did not arrive whole\n");
        f.failures = doors;
    } else {
        qtest::write_file(wire_path, wire + "\r\n");
        for (int r = 0; r < rounds; ++r) {
            double cat = cat_round();
            double door = door_round(false);
            f.round_ratio.v.push_back(ratio(door, cat));
        }
    }
    for (auto& n : nodes) {
        write_all(n.line->caller_fd, "Q\r");
        n.line->hang_up();
    }
    for (auto& n : nodes) {
        int status = 0;
        for (int i = 0; i < 100 && waitpid(n.pid, &status, WNOHANG) == 0; ++i) poll(nullptr, 0, 50);
        if (waitpid(n.pid, &status, WNOHANG) == 0) {
            kill(-n.pid, SIGKILL);
            waitpid(n.pid, &status, 0);
        }
    }
    return f;
}

// --- Start-up ---

// Exec to the first byte at the caller. The reference is a C program that reads the same
// four files and writes one line to the same kind of line, started as the door is.
double first_byte_once(const Board& b, bool reference) {
    CallerLine caller(LineKind::pty);
    double start = now_s();
    pid_t pid = start_door(b, caller, "none", "cp437", reference);
    Reader r{caller.caller_fd};
    double got = r.read_some(now_s() + 20) ? now_s() - start : -1;
    if (getenv("DISPLAY_BENCH_SAMPLES")) {
        // Minor faults and CPU up to the first byte (read before the end is forced).
        FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        unsigned long minflt = 0;
        if (f) {
            char buf[1024];
            std::size_t n = fread(buf, 1, sizeof buf - 1, f);
            buf[n] = 0;
            const char* p = std::strrchr(buf, ')');
            if (p) std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %lu", &minflt);
            fclose(f);
        }
        std::printf("    %s %.3f ms, %lu minor faults, %.3f ms CPU\n",
                    reference ? "reference" : "door     ", got * 1e3, minflt,
                    cpu_seconds(pid) * 1e3);
    }
    caller.hang_up();
    // Only the start counts: the program is not let run to its end.
    kill(reference ? pid : -pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return got;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* env_runs = getenv("DISPLAY_BENCH_RUNS");
    const char* only = getenv("DISPLAY_BENCH_ONLY");
    const std::string only_s = only ? only : "";
    const int runs = env_runs ? std::max(1, atoi(env_runs)) : 21;
    const std::size_t mib = 1 << 20;
    Board text_board(make_text(mib));
    Board art_board(make_art(mib));

    const Case cases[] = {
        {"pty, interrupt driver, headless   ", "Interrupt", false, LineKind::pty, "cp437", false},
        {"pty, interrupt driver, with screen", "Interrupt", true, LineKind::pty, "cp437", false},
        {"pty, BIOS driver, headless        ", "Bios", false, LineKind::pty, "cp437", false},
        {"pty, BIOS driver, with screen     ", "Bios", true, LineKind::pty, "cp437", false},
        {"telnet, CP437, text               ", "Interrupt", false, LineKind::telnet, "cp437",
         false},
        {"telnet, CP437, box art with 0xFF  ", "Interrupt", false, LineKind::telnet, "cp437", true},
        {"telnet, UTF-8, text               ", "Interrupt", false, LineKind::telnet, "utf8", false},
        {"telnet, UTF-8, box art with 0xFF  ", "Interrupt", false, LineKind::telnet, "utf8", true},
    };
    if (only_s.empty() || (only_s != "busy" && only_s != "start")) {
        std::printf(
            "1 MiB department description shown non-stop, first byte to last byte, %d displays,\n"
            "each next to a cat of the bytes that reached the caller (UTF-8, 0xFF doubled) into\n"
            "the same kind of line in the same run; the ratio is the median of the pairs' "
            "ratios:\n",
            runs);
        int n = -1;
        for (const auto& c : cases) {
            if (++n, only && atoi(only) != n) continue;
            Figures f = measure(c.art ? art_board : text_board, c, runs);
            std::printf(
                "  %s  ratio %.2f of cat  (medians: door %.2f ms, cat %.2f ms; best: %.2f / "
                "%.2f ms; %.2f MB on the wire; door CPU %.2f ms a display; door peak %.1f "
                "MiB)%s\n",
                c.name, f.paired_ratio(), f.door.median() * 1e3, f.cat.median() * 1e3,
                f.door.best() * 1e3, f.cat.best() * 1e3, static_cast<double>(f.wire) / 1e6,
                f.door_cpu.median() * 1e3, f.peak_kib / 1024.0, f.complete ? "" : "  INCOMPLETE");
        }
    }
    // The start-up before the busy board, whose hundred doors take a while to end.
    if (only_s.empty() || only_s == "start") {
        text_board.config("Interrupt");
        constexpr int kStarts = 21;
        Samples door_start, ref_start, start_ratio;
        // Alternated, so both see the same spells of the machine.
        for (int i = 0; i < kStarts; ++i) {
            double d = first_byte_once(text_board, false);
            double r = first_byte_once(text_board, true);
            if (d <= 0 || r <= 0) continue;
            door_start.v.push_back(d);
            ref_start.v.push_back(r);
            start_ratio.v.push_back(ratio(d, r));
        }
        std::printf(
            "start-up to the first byte at the caller, %d starts each, alternated:\n"
            "  medians: door %.3f ms  C reference %.3f ms; best: %.3f / %.3f ms\n"
            "  ratio %.2f of the reference (median of the pairs; above 1 is faster than it)\n",
            kStarts, door_start.median() * 1e3, ref_start.median() * 1e3, door_start.best() * 1e3,
            ref_start.best() * 1e3, start_ratio.median());
    }
    if (only_s.empty() || only_s == "busy") {
        const char* env_doors = getenv("BUSY_BENCH_DOORS");
        const char* env_rounds = getenv("BUSY_BENCH_ROUNDS");
        const int doors = env_doors ? std::max(1, atoi(env_doors)) : 100;
        const int rounds = env_rounds ? std::max(1, atoi(env_rounds)) : 5;
        std::printf(
            "busy board: %d doors each showing the 1 MiB description to its own caller at the\n"
            "same moment, against %d cats of the same bytes at the same moment, %d rounds each;\n"
            "times are each caller's first byte to last byte, the span the go to the last\n"
            "caller's last byte (the doors wait at their menu, the cats at their exec, loaded\n"
            "but not yet linked; cat's CPU includes its dynamic linking):\n",
            doors, doors, rounds);
        const Case busy[] = {
            {"pty, CP437, text           ", "Interrupt", false, LineKind::pty, "cp437", false},
            {"telnet, UTF-8, box art     ", "Interrupt", false, LineKind::telnet, "utf8", true},
        };
        for (const auto& c : busy) {
            BusyFigures f = busy_board(c.art ? art_board : text_board, c, doors, rounds);
            std::printf(
                "  %s  ratio of the medians %.2f of cat (door %.2f ms, cat %.2f ms; span door "
                "%.0f ms, cat %.0f ms; rounds' ratios median %.2f)\n"
                "  %*s  CPU per MiB: door %.2f ms, cat %.2f ms%s\n",
                c.name, ratio(f.door.median(), f.cat.median()), f.door.median() * 1e3,
                f.cat.median() * 1e3, f.door_span.median() * 1e3, f.cat_span.median() * 1e3,
                f.round_ratio.median(), static_cast<int>(std::strlen(c.name)), "",
                f.mib > 0 ? f.door_cpu * 1e3 / f.mib : 0.0,
                f.mib > 0 ? f.cat_cpu * 1e3 / f.mib : 0.0,
                f.failures ? ("  (" + std::to_string(f.failures) + " displays incomplete)").c_str()
                           : "");
        }
    }
    return 0;
}
