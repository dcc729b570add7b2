/*
 * Starts programs for tests with fork and exec and reduces their ends to integer codes. spawn
 * builds the strings and pointer arrays in the parent; the child then wires its descriptors,
 * changes directory and executes the program. Waiting polls waitpid against a steady clock and
 * kills an overdue child with its group. Child stores the code it gets, because a pid can be
 * reaped only once. OutputLog owns a path, not a descriptor, so whoever calls create or append
 * closes the result.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace qtest {

namespace {

bool named(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The child's environment, built before the fork: this process's less what env gives
// again or unset names, then env (the last entry of a name wins) less unset names.
std::vector<std::string> child_environment(const EnvList& env,
                                           const std::vector<std::string>& unset) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // An entry without '=' counts as a name as a whole: find gives npos and substr then takes
        // everything.
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = named(unset, name);
        for (const auto& [k, v] : env) overridden = overridden || k == name;
        if (!overridden) out.push_back(entry);
    }
    // An entry is dropped when the same name follows further on: of {A,1}, {A,2} only A=2 is
    // passed, so the child never sees a name twice from env.
    for (std::size_t i = 0; i < env.size(); ++i) {
        bool later = named(unset, env[i].first);
        for (std::size_t j = i + 1; j < env.size(); ++j)
            later = later || env[j].first == env[i].first;
        if (!later) out.push_back(env[i].first + "=" + env[i].second);
    }
    return out;
}

// The pointers borrow from strings, which must outlive the result and stay unmodified. exec needs
// the closing null pointer.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// Signal 9 becomes 137, the same number as a program that itself exits with 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The negative pid addresses the group. The second kill reaches a child that has not yet made its
// own group, which it does only after the fork.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const SpawnOptions& opt) {
    // Everything the child needs is made before the fork: after it the child only makes
    // system calls.
    std::vector<std::string> env_strings;
    if (!opt.inherit_env) env_strings = child_environment(opt.env, opt.unset);
    std::vector<char*> envp = pointers(env_strings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    std::vector<FdMap> moved(opt.fds);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The parent does not wait for the exec, so a bad cwd or program shows only later, as exit
    // code 126 or 127.
    if (pid > 0) return pid;
    if (opt.new_session)
        setsid();
    else
        setpgid(0, 0);
    // Copies above every target first, so that one mapping cannot clobber another.
    for (auto& m : moved) m.parent_fd = fcntl(m.parent_fd, F_DUPFD_CLOEXEC, 100);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null_fd, 0);
    if (opt.output >= 0) {
        dup2(opt.output, 1);
        dup2(opt.output, 2);
    }
    // Done after the defaults, so that a mapping for 0, 1 or 2 replaces /dev/null or output.
    for (const auto& m : moved) dup2(m.parent_fd, m.child_fd);  // dup2 clears close-on-exec
    // A descriptor that already had its number (this process without a standard stream)
    // keeps its close-on-exec flag through dup2: the three standard ones stay open.
    for (int fd = 0; fd < 3; ++fd) fcntl(fd, F_SETFD, 0);
    if (opt.close_others) {
        for (int fd = 3; fd < 1024; ++fd) {
            bool keep = false;
            for (const auto& m : moved) keep = keep || m.child_fd == fd;
            if (!keep) close(fd);
        }
    }
    // Needs descriptor 0 already wired and a session leader, hence new_session.
    if (opt.controlling_tty) ioctl(0, TIOCSCTTY, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Neither exec call takes an environment, so both read environ; execvp also searches the PATH
    // set here.
    if (!opt.inherit_env) environ = envp.data();
    if (opt.search_path)
        execvp(argp[0], argp.data());
    else
        execv(argp[0], argp.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test program.
    _exit(127);
}

pid_t spawn_on_socket(const std::vector<std::string>& argv, const std::string& cwd,
                      const OutputLog& log, int* peer) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    SpawnOptions opt;
    opt.output = log.append();
    opt.fds = {{0, pair[1]}, {1, pair[1]}};
    opt.new_session = false;
    opt.search_path = true;
    opt.inherit_env = true;
    pid_t child = spawn(argv, cwd, opt);
    // While the parent held this end too, the peer would see no end of file when the child ends.
    close(pair[1]);
    if (opt.output >= 0) close(opt.output);
    *peer = pair[0];
    return child;
}

int wait_child(pid_t pid, int timeout_ms, bool* timed_out) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_status(status);
        if (r < 0 && errno != EINTR) return -1;
        // Checked after waitpid, so even a time-out of 0 collects a child that has already ended.
        if (now_ms() >= deadline) break;
        usleep(5000);
    }
    kill_group(pid);
    if (timed_out) *timed_out = true;
    return -1;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int Child::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (exit_code_ >= 0) return exit_code_;
    bool timed_out = false;
    int code = wait_child(pid_, timeout_ms, &timed_out);
    // The time-out itself returns -1, but a later call returns the stored 137.
    exit_code_ = timed_out ? 137 : code;
    return timed_out ? -1 : code;
}

bool Child::running() {
    if (pid_ <= 0 || exit_code_ >= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // Stored because this waitpid has reaped the child; wait_exit and kill then leave the pid
        // alone.
        exit_code_ = decode_status(status);
        return false;
    }
    return true;
}

void Child::kill() {
    if (pid_ > 0 && exit_code_ < 0) {
        kill_group(pid_);
        exit_code_ = 137;
    }
}

OutputLog::~OutputLog() {
    if (!path_.empty()) unlink(path_.c_str());
}

int OutputLog::create(const char* prefix) {
    if (!path_.empty()) unlink(path_.c_str());
    std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    // Taken after mkostemp, which writes the real name over the X's.
    path_ = name;
    return fd;
}

int OutputLog::append() const {
    return path_.empty() ? -1 : open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

std::string OutputLog::read() const {
    return path_.empty() ? std::string() : read_file(path_);
}

}  // namespace qtest
