#include "tests/support/caller_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/cp437.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qtest {

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The child's environment, built before the fork: this process's, then the overrides.
std::vector<std::string> child_environment(const EnvList& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [k, v] : env) overridden = overridden || k == name;
        if (!overridden) out.push_back(entry);
    }
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for a child up to timeout_ms; kills its process group when it is overdue.
int wait_child(pid_t pid, int timeout_ms, bool* timed_out) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_status(status);
        if (r < 0 && errno != EINTR) return -1;
        if (now_ms() >= deadline) break;
        usleep(5000);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (timed_out) *timed_out = true;
    return -1;
}

int color_index(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;  // a direct colour, which the door never sends
}

}  // namespace

CallerPty::CallerPty() {
    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    vscreen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vscreen_, 1);
    vterm_output_set_callback(vt_, &CallerPty::vterm_answer, this);
}

CallerPty::~CallerPty() {
    if (pid_ > 0 && exit_code_ < 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    stop_reader();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
    if (!log_path_.empty()) unlink(log_path_.c_str());
    vterm_free(vt_);
}

void CallerPty::start(const std::vector<std::string>& argv, const std::string& cwd,
                      const EnvList& env, int port) {
    winsize size{};  // a caller's terminal has the screen's size (the emulator's 80x25)
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, in_session_ ? &size : nullptr) != 0)
        throw std::runtime_error("openpty failed");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    slave_path_ = ttyname(slave_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    char log_template[] = "/tmp/quorval-door-XXXXXX";
    int log_fd = mkstemp(log_template);
    log_path_ = log_template;

    EnvList full = {{"DOOR_COM" + std::to_string(port), slave_path_}, {"DOOR_CONSOLE", "none"}};
    for (const auto& e : env)
        full.push_back({e.first, e.second == "@slave" ? slave_path_ : e.second});
    // Later entries win: drop earlier duplicates.
    EnvList merged;
    for (std::size_t i = 0; i < full.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < full.size(); ++j)
            later = later || full[j].first == full[i].first;
        if (!later) merged.push_back(full[i]);
    }
    if (in_session_)
        merged.erase(std::remove_if(merged.begin(), merged.end(),
                                    [](const auto& e) { return e.first == "DOOR_CONSOLE"; }),
                     merged.end());
    std::vector<std::string> env_strings = child_environment(merged);
    if (in_session_)
        env_strings.erase(
            std::remove_if(env_strings.begin(), env_strings.end(),
                           [](const std::string& e) { return e.rfind("DOOR_CONSOLE=", 0) == 0; }),
            env_strings.end());
    std::vector<char*> envp = pointers(env_strings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setsid();
        if (in_session_) {
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            dup2(log_fd, 1);
        }
        dup2(log_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(log_fd);
    reader_ = std::thread(&CallerPty::reader_loop, this);
}

void CallerPty::reader_loop() {
    char buf[4096];
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        if (pause_ || master_ < 0) {
            paused_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return stop_ || (!pause_ && master_ >= 0); });
            paused_ = false;
            continue;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        lock.unlock();
        int r = poll(fds, 2, 200);
        lock.lock();
        if (r <= 0) continue;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
            }
        }
        if (master_ < 0 || pause_) continue;
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                feed(buf, static_cast<std::size_t>(n));
                cv_.notify_all();
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the slave: wait for the program to open it again.
            lock.unlock();
            usleep(10000);
            lock.lock();
        }
    }
}

void CallerPty::feed(const char* data, std::size_t n) {
    raw_.append(data, n);
    std::string utf8 = cp437_to_utf8(std::string_view(data, n));
    vterm_input_write(vt_, utf8.data(), utf8.size());
}

void CallerPty::vterm_answer(const char* s, std::size_t len, void* user) {
    // The terminal's answers (cursor position reports) go back down the line.
    auto* self = static_cast<CallerPty*>(user);
    if (self->master_ >= 0) {
        ssize_t ignored = write(self->master_, s, len);
        (void)ignored;
    }
}

void CallerPty::stop_reader() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
        cv_.notify_all();
    }
    if (wake_[1] >= 0) {
        ssize_t ignored = write(wake_[1], "x", 1);
        (void)ignored;
    }
    if (reader_.joinable()) reader_.join();
}

void CallerPty::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && master_ >= 0) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            usleep(1000);
        } else {
            break;
        }
    }
}

bool CallerPty::wait_for(std::string_view text, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (screen().find(text) != std::string::npos) return true;
        if (now_ms() >= deadline) return false;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool CallerPty::wait_for_output(std::string_view bytes, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (raw_.find(bytes) != std::string::npos) return true;
        if (now_ms() >= deadline) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::string CallerPty::row(int r) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (int c = 0; c < kCols; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &cell);
        if (cell.chars[0] == 0) {
            if (cell.width != 0) out += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            out += utf8_of(cell.chars[i]);
    }
    return trim_right(out);
}

std::string CallerPty::screen() const {
    std::string out;
    for (int r = 0; r < kRows; ++r) {
        if (r) out += '\n';
        out += row(r);
    }
    return out;
}

ScreenCell CallerPty::cell(int r, int c) const {
    std::lock_guard<std::mutex> lock(mu_);
    VTermScreenCell vc{};
    vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &vc);
    ScreenCell out;
    out.text = vc.chars[0] ? utf8_of(vc.chars[0]) : " ";
    out.fg = color_index(vc.fg, true);
    out.bg = color_index(vc.bg, false);
    out.bold = vc.attrs.bold;
    out.blink = vc.attrs.blink;
    out.reverse = vc.attrs.reverse;
    return out;
}

std::pair<int, int> CallerPty::cursor() const {
    std::lock_guard<std::mutex> lock(mu_);
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col};
}

std::string CallerPty::raw() const {
    std::lock_guard<std::mutex> lock(mu_);
    return raw_;
}

void CallerPty::clear_raw() {
    std::lock_guard<std::mutex> lock(mu_);
    raw_.clear();
}

void CallerPty::hang_up() {
    std::lock_guard<std::mutex> lock(mu_);
    if (master_ >= 0) close(master_);
    master_ = -1;
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
    ssize_t ignored = write(wake_[1], "x", 1);
    (void)ignored;
}

int CallerPty::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (exit_code_ >= 0) return exit_code_;
    bool timed_out = false;
    int code = wait_child(pid_, timeout_ms, &timed_out);
    exit_code_ = timed_out ? 137 : code;
    return timed_out ? -1 : code;
}

bool CallerPty::running() {
    if (pid_ <= 0 || exit_code_ >= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exit_code_ = decode_status(status);
        return false;
    }
    return true;
}

int CallerPty::run_on_line(const std::vector<std::string>& argv, const std::string& cwd,
                           int timeout_ms) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        pause_ = true;
        ssize_t ignored = write(wake_[1], "x", 1);
        (void)ignored;
        cv_.wait(lock, [&] { return paused_ || stop_; });
    }
    // The program talks through a socket pair relayed to the line, as a terminal
    // program's transfer would: it never sees (or changes the modes of) the pty itself.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    int log_fd = open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        if (log_fd >= 0) dup2(log_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execvp(argp[0], argp.data());
        _exit(127);
    }
    close(pair[1]);
    if (log_fd >= 0) close(log_fd);
    int code = child > 0 ? relay_until_exit(child, pair[0], timeout_ms) : -1;
    close(pair[0]);
    {
        std::lock_guard<std::mutex> lock(mu_);
        pause_ = false;
        cv_.notify_all();
    }
    return code;
}

int CallerPty::relay_until_exit(pid_t child, int peer, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    char buf[8192];
    int status = 0;
    bool peer_open = true;
    for (;;) {
        // The program's end is checked before the line is read, so bytes the door sends
        // after it are left on the line for the screen reader instead of being lost.
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            while (peer_open) {
                ssize_t n = read(peer, buf, sizeof buf);
                if (n <= 0) break;
                send(std::string_view(buf, static_cast<std::size_t>(n)));
            }
            return decode_status(status);
        }
        if (now_ms() >= deadline) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        pollfd fds[2] = {{peer_open ? master_ : -1, POLLIN, 0}, {peer_open ? peer : -1, POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(peer, buf, sizeof buf);
            if (n > 0)
                send(std::string_view(buf, static_cast<std::size_t>(n)));
            else
                peer_open = false;
        }
        if (peer_open && master_ >= 0 && (fds[0].revents & POLLIN)) {
            ssize_t n = read(master_, buf, sizeof buf);
            std::size_t done = 0;
            while (n > 0 && done < static_cast<std::size_t>(n)) {
                ssize_t w =
                    ::send(peer, buf + done, static_cast<std::size_t>(n) - done, MSG_NOSIGNAL);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
            // What the program could no longer take is shown on the caller's screen.
            if (n > 0 && done < static_cast<std::size_t>(n)) {
                std::lock_guard<std::mutex> lock(mu_);
                feed(buf + done, static_cast<std::size_t>(n) - done);
            }
        }
    }
}

std::string CallerPty::console_output() const {
    return read_file(log_path_);
}

int run_program(const std::vector<std::string>& argv, const std::string& cwd, std::string* output,
                int timeout_ms, const EnvList& env) {
    char log_template[] = "/tmp/quorval-run-XXXXXX";
    int log_fd = mkstemp(log_template);
    std::vector<std::string> env_strings = child_environment(env);
    std::vector<char*> envp = pointers(env_strings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        environ = envp.data();
        execvp(argp[0], argp.data());
        _exit(127);
    }
    close(log_fd);
    bool timed_out = false;
    int code = child > 0 ? wait_child(child, timeout_ms, &timed_out) : -1;
    if (output) *output = read_file(log_template);
    unlink(log_template);
    return timed_out ? -1 : code;
}

}  // namespace qtest
