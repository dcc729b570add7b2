#include "tests/support/telnet_caller.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/cp437.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qtest {

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr std::uint8_t kIac = 255;

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A loopback TCP connection: [0] the program's end, [1] the caller's.
void tcp_pair(int fds[2]) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(listener, 1);
    fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fds[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect failed");
    fds[0] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void send_all(int fd, const char* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, 100);
        } else {
            return;
        }
    }
}

}  // namespace

TelnetCaller::TelnetCaller(bool utf8) : utf8_(utf8) {
    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    vscreen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vscreen_, 1);
    vterm_output_set_callback(vt_, &TelnetCaller::vterm_answer, this);
}

TelnetCaller::~TelnetCaller() {
    if (pid_ > 0 && exit_code_ < 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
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
    if (sock_ >= 0) close(sock_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
    if (!log_path_.empty()) unlink(log_path_.c_str());
    vterm_free(vt_);
}

void TelnetCaller::start(const std::vector<std::string>& argv, const std::string& cwd,
                         const EnvList& env, bool on_stdio) {
    int fds[2];
    tcp_pair(fds);
    sock_ = fds[1];
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    char log_template[] = "/tmp/quorval-telnet-XXXXXX";
    int log_fd = mkstemp(log_template);
    log_path_ = log_template;

    std::vector<std::string> env_strings;
    EnvList full = {{"DOOR_COM1", on_stdio ? "stdio" : "fd:3"}, {"DOOR_CONSOLE", "none"}};
    for (const auto& e : env) full.push_back(e);
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [k, v] : full) overridden = overridden || k == name;
        if (!overridden) env_strings.push_back(entry);
    }
    for (std::size_t i = 0; i < full.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < full.size(); ++j)
            later = later || full[j].first == full[i].first;
        if (!later) env_strings.push_back(full[i].first + "=" + full[i].second);
    }
    std::vector<char*> envp = pointers(env_strings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setsid();
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(on_stdio ? fds[0] : null_fd, 0);
        dup2(on_stdio ? fds[0] : log_fd, 1);
        dup2(log_fd, 2);
        if (!on_stdio) dup2(fds[0], 3);  // without close-on-exec
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(fds[0]);
    close(log_fd);
    reader_ = std::thread(&TelnetCaller::reader_loop, this);
}

void TelnetCaller::take(const char* p, std::size_t n, std::string* out) {
    wire_.append(p, n);
    std::string shown;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(p[i]);
        switch (rx_) {
            case Rx::data:
                if (b == kIac)
                    rx_ = Rx::iac;
                else
                    shown += static_cast<char>(b);
                break;
            case Rx::iac:
                rx_ = Rx::data;
                if (b == kIac) {
                    shown += static_cast<char>(b);
                } else if (b >= 251 && b <= 254) {
                    verb_ = b;
                    rx_ = Rx::option;
                } else if (b == 250) {
                    rx_ = Rx::sub;
                } else {
                    commands_.push_back(std::string{static_cast<char>(kIac), static_cast<char>(b)});
                }
                break;
            case Rx::option:
                rx_ = Rx::data;
                commands_.push_back(std::string{static_cast<char>(kIac), static_cast<char>(verb_),
                                                static_cast<char>(b)});
                break;
            case Rx::sub:
                if (b == kIac) rx_ = Rx::sub_iac;
                break;
            case Rx::sub_iac:
                rx_ = b == 240 ? Rx::data : Rx::sub;
                break;
        }
    }
    if (out) {
        *out += shown;
        return;
    }
    data_ += shown;
    std::string text = utf8_ ? shown : cp437_to_utf8(shown);
    vterm_input_write(vt_, text.data(), text.size());
}

void TelnetCaller::reader_loop() {
    char buf[4096];
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        if (pause_ || sock_ < 0) {
            paused_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return stop_ || (!pause_ && sock_ >= 0); });
            paused_ = false;
            continue;
        }
        pollfd fds[2] = {{sock_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        lock.unlock();
        int r = poll(fds, 2, 200);
        lock.lock();
        if (r <= 0) continue;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            ssize_t ignored = read(wake_[0], drain, sizeof drain);
            (void)ignored;
        }
        if (sock_ < 0 || pause_) continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(sock_, buf, sizeof buf);
            if (n > 0) {
                take(buf, static_cast<std::size_t>(n), nullptr);
                cv_.notify_all();
            } else {
                lock.unlock();
                usleep(10000);
                lock.lock();
            }
        }
    }
}

void TelnetCaller::vterm_answer(const char* s, std::size_t len, void* user) {
    auto* self = static_cast<TelnetCaller*>(user);
    if (self->sock_ >= 0) send_all(self->sock_, s, len);
}

void TelnetCaller::send(std::string_view bytes) {
    if (sock_ >= 0) send_all(sock_, bytes.data(), bytes.size());
}

bool TelnetCaller::wait_for(std::string_view text, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (screen().find(text) != std::string::npos) return true;
        if (now_ms() >= deadline) return false;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

int TelnetCaller::command_count(std::uint8_t verb, std::uint8_t option) const {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string want{static_cast<char>(kIac), static_cast<char>(verb),
                           static_cast<char>(option)};
    int n = 0;
    for (const auto& c : commands_) n += c == want;
    return n;
}

bool TelnetCaller::wait_for_command(std::uint8_t verb, std::uint8_t option, int count,
                                    int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (command_count(verb, option) >= count) return true;
        if (now_ms() >= deadline) return false;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::vector<std::string> TelnetCaller::commands() const {
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

std::string TelnetCaller::wire() const {
    std::lock_guard<std::mutex> lock(mu_);
    return wire_;
}

std::string TelnetCaller::data() const {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
}

std::string TelnetCaller::cell(int r, int c) const {
    std::lock_guard<std::mutex> lock(mu_);
    VTermScreenCell vc{};
    vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &vc);
    return vc.chars[0] ? utf8_of(vc.chars[0]) : " ";
}

std::string TelnetCaller::row(int r) const {
    std::string out;
    for (int c = 0; c < kCols; ++c) out += cell(r, c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string TelnetCaller::screen() const {
    std::string out;
    for (int r = 0; r < kRows; ++r) {
        if (r) out += '\n';
        out += row(r);
    }
    return out;
}

void TelnetCaller::hang_up() {
    std::lock_guard<std::mutex> lock(mu_);
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    ssize_t ignored = write(wake_[1], "x", 1);
    (void)ignored;
}

int TelnetCaller::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (exit_code_ >= 0) return exit_code_;
    const std::int64_t deadline = now_ms() + timeout_ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) return exit_code_ = decode_status(status);
        if (now_ms() >= deadline) break;
        usleep(5000);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    exit_code_ = 137;
    return -1;
}

std::string TelnetCaller::console_output() const {
    return read_file(log_path_);
}

int TelnetCaller::run_on_line(const std::vector<std::string>& argv, const std::string& cwd,
                              int timeout_ms) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        pause_ = true;
        ssize_t ignored = write(wake_[1], "x", 1);
        (void)ignored;
        cv_.wait(lock, [&] { return paused_ || stop_; });
    }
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
    const std::int64_t deadline = now_ms() + timeout_ms;
    char buf[8192];
    int status = 0;
    int code = -1;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            code = decode_status(status);
            break;
        }
        if (now_ms() >= deadline) {
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        pollfd fds[2] = {{sock_, POLLIN, 0}, {pair[0], POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0) continue;
        if (fds[1].revents & POLLIN) {
            ssize_t n = read(pair[0], buf, sizeof buf);
            if (n > 0) {
                std::string escaped;
                for (ssize_t i = 0; i < n; ++i) {
                    escaped += buf[i];
                    if (static_cast<std::uint8_t>(buf[i]) == kIac) escaped += buf[i];
                }
                send(escaped);
            }
        }
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(sock_, buf, sizeof buf);
            if (n > 0) {
                std::string plain;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    take(buf, static_cast<std::size_t>(n), &plain);
                }
                send_all(pair[0], plain.data(), plain.size());
            }
        }
    }
    close(pair[0]);
    {
        std::lock_guard<std::mutex> lock(mu_);
        pause_ = false;
        cv_.notify_all();
    }
    return code;
}

}  // namespace qtest
