// Program execution (the EXEC service): the DOS path is mapped to a host path, the
// command tail is split into arguments on blanks (a double-quoted part keeps its blanks)
// and handed to execve directly, so no shell ever interprets it. The registered
// hand-overs give the child the caller's line (and the sysop's terminal for a shell)
// for its run and take them back afterwards.
//
// A program that does not get the terminal runs in a process group of its own, so the
// door can end it with whatever it started (lrzsz under DSZ.com): SIGHUP or SIGTERM to
// the door during its run, or the end of the wait's limit, ends the group (SIGTERM, then
// SIGKILL) and the door goes on. Every child dies with the door (a parent-death signal),
// so a door killed outright leaves no transfer running on the line.
//
// When the door is in the foreground of its controlling terminal (the caller's pty under
// telnetd, a getty or a forkpty BBS), that group is given the foreground for its run:
// in the background, the first tcsetattr of a transfer program on the line would stop
// it with SIGTTOU and its reads would stop it with SIGTTIN. The door takes the
// foreground back (SIGTTOU blocked while it does) before it touches the line again.
#include "platform/dos/exec.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/diagnostics.h"
#include "platform/dos/faults.h"
#include "platform/dos/line_names.h"
#include "platform/dos/paths.h"

extern char** environ;

namespace dos {
namespace {

constexpr std::uint16_t kOk = 0;
constexpr std::uint16_t kNotFound = 2;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kNoMemory = 8;
constexpr std::uint16_t kBadFormat = 11;
constexpr int kSignalLookMillis = 200;  // how often a wait for a child looks at the flags
constexpr int kTermGraceMillis = 2000;  // SIGTERM's time to work before SIGKILL

ProgramEnd last_end;
bool child_keeps_stderr = false;  // the child's descriptor 2 stays the door's

std::vector<ExecHandover>& handovers() {
    static std::vector<ExecHandover>* list = new std::vector<ExecHandover>;
    return *list;
}

// errno of a failed exec (or of the checks before it) as the EXEC service's code.
std::uint16_t dos_code(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
            return kAccessDenied;
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
            return kNoMemory;
        case ENOEXEC:
        case ELIBBAD:
        default:
            return kBadFormat;
    }
}

}  // namespace

const char* exec_error_text(std::uint16_t code) {
    switch (code) {
        case kNotFound:
            return "program not found";
        case kAccessDenied:
            return "access denied";
        case kNoMemory:
            return "not enough memory";
        case kBadFormat:
            return "not a program it can run";
        default:
            return "EXEC failed";
    }
}

ProgramEnd last_program_end() {
    return last_end;
}

// The DOS command tail as arguments: blanks (space, tab) separate, a CR ends it. A part
// in double quotes keeps its blanks (a directory name with a blank), and inside quotes
// two double quotes stand for one; the quotes themselves are not part of the argument.
std::vector<std::string> split_command_tail(std::string_view tail) {
    std::vector<std::string> args;
    std::string word;
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c == '\r' || c == '\n') break;
        if (c == '"') {
            if (quoted && i + 1 < tail.size() && tail[i + 1] == '"') {
                word.push_back('"');
                ++i;
            } else {
                quoted = !quoted;
            }
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) args.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (in_word) args.push_back(word);
    return args;
}

std::string quote_for_tail(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    for (char c : argument) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

namespace {

std::uint16_t check_program(const HostPath& mapped) {
    if (mapped.error != 0 || mapped.device != DeviceKind::none) return kNotFound;
    struct stat st {};
    if (::stat(mapped.path.c_str(), &st) != 0) return dos_code(errno);
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    if (::access(mapped.path.c_str(), X_OK) != 0) return kAccessDenied;
    return kOk;
}

// The child's environment: ours, with the hand-overs' assignments replacing any of the
// same name.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const std::string& x : extra) {
            std::size_t eq = x.find('=');
            if (eq != std::string::npos &&
                entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1))
                replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const std::string& x : extra) env.push_back(x);
    return env;
}

// The child's standard input and output: /dev/null, or the sysop's terminal for a
// shell. A terminal that is the caller's line (whatever names it) is never handed to a
// shell: the caller must not get the sysop's command prompt.
int terminal_for_child(bool give_terminal) {
    if (!give_terminal) return -1;
    const char* console = std::getenv("DOOR_CONSOLE");
    if (console && console[0] == '/') {
        int fd = ::open(console, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && fd_is_caller_line(fd)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if (fd_is_caller_line(STDIN_FILENO) || fd_is_caller_line(STDOUT_FILENO)) return -1;
    return -2;  // keep the inherited descriptors
}

// The parent's side of the pipe a child writes its exec's errno to when the exec fails
// (the pipe closes unwritten on success): that errno, or 0. Closes both ends.
int exec_failure(int report[2]) {
    ::close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void run_child(const char* path, char* const* argv, char* const* envp, int stdio_fd,
                            const std::vector<int>& keep, int report_fd, bool own_group,
                            int foreground_tty, pid_t door) {
    // The child ends with the door, even one killed with SIGKILL (the door may have
    // died before this line ran: then at once).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != door) _exit(127);
    if (own_group) setpgid(0, 0);
    if (own_group && foreground_tty >= 0) {
        // Its own group is in the background until this call: SIGTTOU must not stop it.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(foreground_tty, getpid());
    }
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (stdio_fd != -2) {
        int fd = stdio_fd >= 0 ? stdio_fd : ::open("/dev/null", O_RDWR);
        if (fd >= 0) {
            dup2(fd, 0);
            dup2(fd, 1);
            // Descriptor 2 goes the same way unless it takes the sysop's diagnostics: it
            // may be the caller's connection (the line on stdio) or the sysop's terminal,
            // where a child's messages would garble the door's screen.
            if (!child_keeps_stderr) dup2(fd, 2);
        }
    }
    // Nothing but the descriptors handed over on purpose survives the exec: a leftover
    // copy of the line in a child would hide the caller's hang-up.
    unsigned int from = 3;
    for (int fd : keep) {
        if (fd < 3) continue;
        if (static_cast<unsigned int>(fd) > from)
            close_range(from, static_cast<unsigned int>(fd) - 1, CLOSE_RANGE_CLOEXEC);
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        from = static_cast<unsigned int>(fd) + 1;
    }
    close_range(from, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(path, argv, envp);
    int err = errno;
    ssize_t w = ::write(report_fd, &err, sizeof err);
    (void)w;
    _exit(127);
}

bool end_signalled() {
    return carrier_loss_signalled() || end_call_signalled();
}

std::int64_t monotonic_millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The door's controlling terminal when the door is in its foreground (a descriptor the
// caller closes), else -1: then no child can be stopped by it.
int foreground_terminal() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (tcgetpgrp(fd) != getpgrp()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes group the terminal's foreground from wherever the door is: with SIGTTOU blocked
// a process in the background may do it.
void set_foreground(int tty, pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    while (tcsetpgrp(tty, group) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Waits until the child has ended (left as a zombie, not reaped) or timeout_ms passed.
bool ended_within(pid_t pid, int pidfd, int timeout_ms) {
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;
        if (info.si_pid == pid) return true;
        if (timeout_ms <= 0) return false;
        const int slice = std::min(timeout_ms, kSignalLookMillis);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            ::poll(nullptr, 0, slice);
        }
        timeout_ms -= slice;
        if (end_signalled()) return false;  // let the caller act on the signal
    }
}

// Ends a child's group in order: SIGTERM, the grace for it to work, then SIGKILL. A
// member stopped by its terminal is continued, so that it can act on the SIGTERM.
void end_group(pid_t pid, int pidfd) {
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);
    bool ended = false;
    for (int waited = 0; waited < kTermGraceMillis && !ended; waited += kSignalLookMillis)
        ended = ended_within(pid, pidfd, kSignalLookMillis);
    if (!ended) ::kill(-pid, SIGKILL);
}

// Waits for the child. One in a group of its own is ended, with its group, as soon as
// the door is told to end the call or its wait limit (-1: none) has passed; whatever it
// leaves in its group goes with it. *cut_short tells the second.
std::uint16_t wait_child(pid_t pid, bool own_group, std::int64_t limit_millis, bool* cut_short) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const std::int64_t deadline = limit_millis >= 0 ? monotonic_millis() + limit_millis : -1;
    for (;;) {
        int slice = kSignalLookMillis;
        if (own_group && deadline >= 0)
            slice = static_cast<int>(
                std::clamp<std::int64_t>(deadline - monotonic_millis(), 0, kSignalLookMillis));
        if (ended_within(pid, pidfd, slice)) break;
        if (!own_group) continue;
        if (end_signalled()) {
            end_group(pid, pidfd);
            last_end.stopped_by_door = true;
            break;
        }
        if (deadline >= 0 && monotonic_millis() >= deadline) {
            if (cut_short) *cut_short = true;
            end_group(pid, pidfd);
            last_end.stopped_by_door = true;
            break;
        }
    }
    // The child is a zombie (or about to be): its group id cannot be taken by another
    // process yet, so what it left behind is ended before it is reaped.
    if (own_group) ::kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    last_end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    last_end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (pidfd >= 0) ::close(pidfd);
    return kOk;
}

std::uint16_t spawn(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, int stdio_fd, std::vector<int> keep,
                    bool own_group, std::int64_t limit_millis, bool* cut_short) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::sort(keep.begin(), keep.end());
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return kNoMemory;
    const int tty = own_group ? foreground_terminal() : -1;
    const pid_t door = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (tty >= 0) ::close(tty);
        return dos_code(err);
    }
    if (pid == 0)
        run_child(path.c_str(), argv.data(), envp.data(), stdio_fd, keep, report[1], own_group, tty,
                  door);
    if (own_group) setpgid(pid, pid);  // also here, so no signal can come before it
    if (tty >= 0) set_foreground(tty, pid);
    const int err = exec_failure(report);
    std::uint16_t waited = wait_child(pid, own_group, limit_millis, cut_short);
    if (tty >= 0) {
        // Back before anything of the door touches the line's modes again.
        set_foreground(tty, getpgrp());
        ::close(tty);
    }
    if (err != 0) return dos_code(err);
    return waited;
}

}  // namespace

void add_exec_handover(const ExecHandover& handover) {
    handovers().push_back(handover);
}

std::uint16_t exec_program(std::string_view program_path, std::string_view command_tail,
                           const ExecOptions& options) {
    HostPath mapped = map_dos_path(program_path);
    if (std::uint16_t bad = check_program(mapped); bad != kOk) return bad;
    std::vector<std::string> args{mapped.path};
    for (std::string& a : split_command_tail(command_tail)) args.push_back(std::move(a));

    std::vector<int> keep;
    std::vector<std::string> extra_env;
    for (const ExecHandover& h : handovers()) {
        if (h.release) {
            int fd = h.release(options.give_terminal);
            if (fd >= 0) keep.push_back(fd);
        }
        if (h.child_env) {
            const char* assignment = h.child_env();
            if (assignment) extra_env.emplace_back(assignment);
        }
    }
    int stdio_fd = terminal_for_child(options.give_terminal);
    if (options.cut_short) *options.cut_short = false;
    child_keeps_stderr = !options.give_terminal && child_errors_wanted();
    last_end = ProgramEnd{};
    // The sysop's shell stays in the door's group: it reads the terminal in the foreground.
    std::uint16_t result =
        spawn(mapped.path, args, child_environment(extra_env), stdio_fd, keep,
              !options.give_terminal, options.wait_limit_millis, options.cut_short);
    if (stdio_fd >= 0) ::close(stdio_fd);
    const std::vector<ExecHandover>& list = handovers();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->reclaim) it->reclaim(options.give_terminal);
    return result;
}

}  // namespace dos

namespace dos {
namespace {

void sleep_millis(int millis) {
    timespec ts{millis / 1000, (millis % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The program itself, in the grandchild: only async-signal-safe calls.
[[noreturn]] void run_detached(const char* path, char* const* argv, char* const* envp,
                               bool keep_stderr, int report_fd) {
    setsid();
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (!keep_stderr) dup2(null_fd, 2);
    }
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(path, argv, envp);
    int err = errno;
    ssize_t w = ::write(report_fd, &err, sizeof err);
    (void)w;
    _exit(127);
}

}  // namespace

// Two forks: the middle process waits up to wait_millis for the program and then ends,
// so the door reaps it at once and a program still running is adopted by init, never
// left a zombie of the door.
std::uint16_t start_detached(std::string_view program_path, const std::vector<std::string>& args,
                             int wait_millis) {
    HostPath mapped = map_dos_path(program_path);
    if (std::uint16_t bad = check_program(mapped); bad != kOk) return bad;
    std::vector<std::string> all{mapped.path};
    all.insert(all.end(), args.begin(), args.end());
    const std::vector<std::string> env = child_environment({});
    std::vector<char*> argv, envp;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const bool keep_stderr = !fd_is_caller_line(STDERR_FILENO);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return kNoMemory;
    pid_t middle = fork();
    if (middle < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return dos_code(err);
    }
    if (middle == 0) {
        pid_t program = fork();
        if (program == 0)
            run_detached(mapped.path.c_str(), argv.data(), envp.data(), keep_stderr, report[1]);
        if (program < 0) {
            int err = errno;
            ssize_t w = ::write(report[1], &err, sizeof err);
            (void)w;
            _exit(127);
        }
        ::close(report[1]);
        for (int waited = 0; waited < wait_millis; waited += 10) {
            if (waitpid(program, nullptr, WNOHANG) != 0) break;
            sleep_millis(10);
        }
        _exit(0);
    }
    const int err = exec_failure(report);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (err != 0) return dos_code(err);
    return kOk;
}

}  // namespace dos
