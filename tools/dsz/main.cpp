// DSZ.com stand-in: the file-transfer program the door runs to send the product list.
// It takes DSZ's command line (port N, handshake X, pB4096, z, then sz / sx / sb with
// -k and the file names, DOS names allowed) and runs lrzsz's sender for that protocol
// with its standard input and output on the caller's line, which DOOR_COM<N> names:
// "fd:N" (a descriptor the door handed over), a tty path, or "stdio". No shell is ever
// involved: the sender is started directly and file names follow "--", so nothing in a
// name is read as a command or an option.
//
// A watchdog stays with the sender: when carrier goes (hang-up on the line, or DCD drops
// on a real serial port) the transfer is ended at once instead of waiting out lrzsz's
// own time-outs. The sender dies with this program (a parent-death signal), and both are
// in the process group the door gave this program, so the door can end them together.
//
// When the line is this program's controlling terminal and its group is in the
// background there (a door that did not hand it the foreground), it takes the
// foreground for the transfer and gives it back at the end: in the background the
// sender's first change of the line's modes would stop it with SIGTTOU.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/dos_path.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_bad_parameters = 2;
constexpr const char* read_timeout_tenths = "100";  // lrzsz's -t: 10 s without an answer
constexpr int watchdog_tick_ms = 500;

enum class Handshake { unchanged, off, hardware };

struct Request {
    int port = 1;
    Handshake handshake = Handshake::unchanged;
    std::string buffer_size;  // from pB<n>
    std::string command;      // sz, sx or sb
    bool one_k = false;       // -k
    std::vector<std::string> files;
};

struct Line {
    int in = -1;
    int out = -1;
    bool opened = false;  // opened here from a path (closed at the end)
};

volatile std::sig_atomic_t stop_signal = 0;

void on_signal(int sig) {
    stop_signal = sig;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool fail(const std::string& message) {
    std::fprintf(stderr, "DSZ: %s\n", message.c_str());
    return false;
}

// Options before the command word.
bool parse_option(const std::vector<std::string>& args, std::size_t& i, Request& r) {
    const std::string word = lower(args[i]);
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
    if (word == "port") {
        const std::string n = value();
        if (!all_digits(n) || n.size() > 2) return fail("port needs a number");
        r.port = std::atoi(n.c_str());
        return true;
    }
    if (word == "speed") {
        // The line's speed is the host's; it is left as it is.
        if (!all_digits(value())) return fail("speed needs a number");
        return true;
    }
    if (word == "handshake" || word == "ha") {
        const std::string kind = lower(value());
        if (kind == "off")
            r.handshake = Handshake::off;
        else if (kind == "both" || kind == "cts" || kind == "on")
            r.handshake = Handshake::hardware;
        else if (kind != "slow")
            return fail("handshake must be off, slow, on, cts or both");
        return true;
    }
    if (word.size() >= 3 && word[0] == 'p' && std::isalpha(static_cast<unsigned char>(word[1])) &&
        all_digits(word.substr(2))) {
        if (word[1] == 'b') r.buffer_size = word.substr(2);  // disk buffer size
        return true;
    }
    if (word == "z" || word == "d") return true;  // modifiers with no effect here
    return fail("unknown option " + args[i]);
}

bool parse(const std::vector<std::string>& args, Request& r) {
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string word = lower(args[i]);
        if (word == "sz" || word == "sx" || word == "sb") {
            r.command = word;
            break;
        }
        if (!parse_option(args, i, r)) return false;
    }
    if (r.command.empty()) return fail("no transfer command (sz, sx or sb) given");
    for (++i; i < args.size() && args[i][0] == '-'; ++i) {
        if (lower(args[i]) != "-k") return fail("unknown option " + args[i]);
        r.one_k = true;
    }
    for (; i < args.size(); ++i) {
        std::string path, error;
        if (!tools::resolve_dos_path(args[i], path, error)) return fail(args[i] + ": " + error);
        r.files.push_back(path);
    }
    if (r.files.empty()) return fail("no file to send");
    if (r.command == "sx" && r.files.size() > 1) return fail("Xmodem sends one file");
    return true;
}

bool open_line(int port, Line& line) {
    const std::string var = "DOOR_COM" + std::to_string(port);
    const char* named = std::getenv(var.c_str());
    if (named == nullptr || *named == '\0')
        return fail("port " + std::to_string(port) + ": " + var + " is not set");
    const std::string s = named;
    if (s == "stdio") {
        line.in = STDIN_FILENO;
        line.out = STDOUT_FILENO;
        return true;
    }
    if (s.rfind("fd:", 0) == 0) {
        const std::string n = s.substr(3);
        if (!all_digits(n)) return fail(var + "=" + s + " is not a descriptor");
        const int fd = std::atoi(n.c_str());
        if (fcntl(fd, F_GETFD) < 0) return fail(var + "=" + s + " is not open");
        line.in = line.out = fd;
        return true;
    }
    const int fd = open(s.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + s + ": " + std::strerror(errno));
    line.in = line.out = fd;
    line.opened = true;
    return true;
}

// lrzsz's programs may be installed as lsz/lsx/lsb or as sz/sx/sb.
std::string find_sender(const std::string& command) {
    const char* env_path = std::getenv("PATH");
    const std::string path = env_path && *env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& name : {"l" + command, command}) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            const std::string dir = end > start ? path.substr(start, end - start) : ".";
            const std::string candidate = dir + "/" + name;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
    }
    return "";
}

std::vector<std::string> sender_argv(const std::string& program, const Request& r) {
    std::vector<std::string> argv = {program, "-t", read_timeout_tenths};
    if (r.one_k) argv.push_back("-k");
    if (!r.buffer_size.empty()) {
        argv.push_back("-B");
        argv.push_back(r.buffer_size);
    }
    argv.push_back("--");
    argv.insert(argv.end(), r.files.begin(), r.files.end());
    return argv;
}

pid_t start_sender(const std::vector<std::string>& argv, const Line& line) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The sender ends with this program, even when it is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (dup2(line.in, STDIN_FILENO) < 0 || dup2(line.out, STDOUT_FILENO) < 0) _exit(127);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGPIPE}) std::signal(sig, SIG_DFL);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
}

// Carrier on a real serial port is DCD; ptys and sockets report a hang-up instead.
bool carrier_watchable(int fd) {
    int bits = 0;
    return isatty(fd) && ioctl(fd, TIOCMGET, &bits) == 0 && (bits & TIOCM_CAR);
}

bool carrier_dropped(int fd, bool watch_dcd) {
    if (!watch_dcd) return false;
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR);
}

// Makes group the foreground of the terminal fd from the background: SIGTTOU, which
// would stop a background process doing so, is ignored for the call.
void set_foreground(int fd, pid_t group) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &old);
    while (tcsetpgrp(fd, group) != 0 && errno == EINTR) {
    }
    sigaction(SIGTTOU, &old, nullptr);
}

// The group that had the foreground of the line, when the line is this program's
// controlling terminal and this program's group was in the background there (it has
// the foreground now); else -1.
pid_t take_foreground(int fd) {
    const pid_t foreground = tcgetpgrp(fd);  // fails unless fd is our controlling terminal
    if (foreground < 0 || foreground == getpgrp()) return -1;
    set_foreground(fd, getpgrp());
    return foreground;
}

bool exited_within(pid_t pid, int pidfd, int ms, int& status) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, 1, ms);
    }
    return waitpid(pid, &status, WNOHANG) == pid;
}

int result_of(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? exit_ok : exit_failed;
}

// Waits for the sender, ending it when carrier goes or this program is told to stop.
int supervise(pid_t pid, const Line& line) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const bool watch_dcd = carrier_watchable(line.in);
    int status = 0;
    int rc = exit_failed;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            rc = result_of(status);
            break;
        }
        pollfd fds[2] = {{line.in, POLLRDHUP, 0}, {pidfd, POLLIN, 0}};
        const int n = poll(fds, pidfd >= 0 ? 2 : 1, watchdog_tick_ms);
        const bool hung_up = n > 0 && (fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR));
        if (!hung_up && !carrier_dropped(line.in, watch_dcd) && stop_signal == 0) continue;
        // A receiver that got everything hangs up at once: the sender may still be
        // finishing, so it gets a moment to end by itself before it is stopped.
        if (stop_signal == 0 && exited_within(pid, pidfd, 2000, status)) {
            rc = result_of(status);
            break;
        }
        std::fputs(stop_signal ? "DSZ: stopped\n" : "DSZ: carrier lost\n", stderr);
        kill(pid, SIGTERM);
        if (!exited_within(pid, pidfd, 2000, status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        break;
    }
    if (pidfd >= 0) close(pidfd);
    return rc;
}

// Sets the flow control asked for on a tty line; returns whether the old settings
// must be put back.
bool apply_handshake(const Line& line, Handshake h, termios& saved) {
    if (h == Handshake::unchanged || tcgetattr(line.in, &saved) != 0) return false;
    termios t = saved;
    if (h == Handshake::hardware)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    return tcsetattr(line.in, TCSADRAIN, &t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '\0') args.emplace_back(argv[i]);
    Request request;
    if (!parse(args, request)) {
        std::fputs("Usage: DSZ.com [port N] [handshake both] [pB4096] sz|sx|sb [-k] file...\n",
                   stderr);
        return exit_bad_parameters;
    }
    const std::string program = find_sender(request.command);
    if (program.empty()) {
        fail("lrzsz's " + request.command + " was not found on PATH");
        return exit_failed;
    }
    Line line;
    if (!open_line(request.port, line)) return exit_failed;

    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: the watchdog's poll must wake up
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const pid_t foreground = take_foreground(line.in);
    termios saved{};
    const bool restore = apply_handshake(line, request.handshake, saved);
    const pid_t pid = start_sender(sender_argv(program, request), line);
    int rc = exit_failed;
    if (pid < 0)
        fail(std::string("cannot start ") + program + ": " + std::strerror(errno));
    else
        rc = supervise(pid, line);
    if (restore) tcsetattr(line.in, TCSADRAIN, &saved);
    if (foreground > 0) set_foreground(line.in, foreground);
    if (line.opened) close(line.in);
    return rc;
}
