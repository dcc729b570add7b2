#include "tests/support/line_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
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

// Telnet command bytes (RFC 854).
constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;

}  // namespace

LineCaller::LineCaller() {
    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    vscreen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vscreen_, 1);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

LineCaller::~LineCaller() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    ssize_t ignored = write(wake_[1], "x", 1);
    (void)ignored;
    if (reader_.joinable()) reader_.join();
    hang_up();
    close(wake_[0]);
    close(wake_[1]);
    vterm_free(vt_);
}

void LineCaller::attach(int read_fd, int write_fd) {
    read_fd_ = read_fd;
    write_fd_ = write_fd;
    fcntl(read_fd_, F_SETFD, FD_CLOEXEC);
    fcntl(write_fd_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread(&LineCaller::reader_loop, this);
}

void LineCaller::reader_loop() {
    char buf[4096];
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_ || read_fd_ < 0) return;
            fd = read_fd_;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, 200) <= 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return;  // the door closed the line
            std::lock_guard<std::mutex> lock(mu_);
            feed(buf, static_cast<std::size_t>(n));
            cv_.notify_all();
        }
    }
}

void LineCaller::feed(const char* data, std::size_t n) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(data[i]);
        switch (telnet_state_) {
            case 0:  // data
                if (b == IAC)
                    telnet_state_ = 1;
                else
                    plain.push_back(static_cast<char>(b));
                break;
            case 1:  // after IAC
                if (b == IAC) {
                    plain.push_back(static_cast<char>(b));
                    telnet_state_ = 0;
                    break;
                }
                telnet_ += static_cast<char>(IAC);
                telnet_ += static_cast<char>(b);
                telnet_state_ = b >= WILL && b <= DONT ? 2 : b == SB ? 3 : 0;
                break;
            case 2:  // the option of WILL, WONT, DO, DONT
                telnet_ += static_cast<char>(b);
                telnet_state_ = 0;
                break;
            case 3:  // inside SB ... IAC SE
                telnet_ += static_cast<char>(b);
                if (b == IAC) telnet_state_ = 4;
                break;
            default:
                telnet_ += static_cast<char>(b);
                telnet_state_ = b == SE ? 0 : 3;
                break;
        }
    }
    data_ += plain;
    std::string utf8 = cp437_to_utf8(plain);
    vterm_input_write(vt_, utf8.data(), utf8.size());
}

void LineCaller::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && write_fd_ >= 0) {
        ssize_t n = ::write(write_fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            usleep(1000);
        else
            break;
    }
}

bool LineCaller::wait_for(std::string_view text, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (screen().find(text) != std::string::npos) return true;
        if (now_ms() >= deadline) return false;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

std::string LineCaller::screen() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (int r = 0; r < kRows; ++r) {
        std::string row;
        for (int c = 0; c < kCols; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vscreen_, VTermPos{r, c}, &cell);
            if (cell.chars[0] == 0) {
                if (cell.width != 0) row += ' ';
                continue;
            }
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                row += utf8_of(cell.chars[i]);
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (r) out += '\n';
        out += row;
    }
    return out;
}

bool LineCaller::wait_for_data(std::string_view bytes, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (data_.find(bytes) != std::string::npos) return true;
        if (now_ms() >= deadline) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void LineCaller::clear_data() {
    std::lock_guard<std::mutex> lock(mu_);
    data_.clear();
}

std::string LineCaller::data() const {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
}

std::string LineCaller::telnet() const {
    std::lock_guard<std::mutex> lock(mu_);
    return telnet_;
}

void LineCaller::hang_up() {
    std::lock_guard<std::mutex> lock(mu_);
    if (write_fd_ >= 0 && write_fd_ != read_fd_) close(write_fd_);
    if (read_fd_ >= 0) close(read_fd_);
    read_fd_ = write_fd_ = -1;
}

Launched::Launched(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
                   const std::vector<FdMap>& fds, bool controlling_tty) {
    char log_template[] = "/tmp/quorval-launch-XXXXXX";
    int log_fd = mkstemp(log_template);
    log_path_ = log_template;
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [k, v] : env) overridden = overridden || k == name;
        if (!overridden) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    // The child only makes system calls (no allocation after the fork).
    std::vector<FdMap> moved(fds);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setsid();
        // Copies above every target first, so that one mapping cannot clobber another.
        for (auto& m : moved) m.parent_fd = fcntl(m.parent_fd, F_DUPFD, 100);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        for (const auto& m : moved) dup2(m.parent_fd, m.child_fd);  // dup2 clears CLOEXEC
        for (int fd = 3; fd < 1024; ++fd) {
            bool keep = false;
            for (const auto& m : moved) keep = keep || m.child_fd == fd;
            if (!keep) close(fd);
        }
        if (controlling_tty) ioctl(0, TIOCSCTTY, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(log_fd);
}

Launched::~Launched() {
    if (pid_ > 0 && exit_code_ < 0) {
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    unlink(log_path_.c_str());
}

int Launched::wait_exit(int timeout_ms) {
    if (exit_code_ >= 0) return exit_code_;
    const std::int64_t deadline = now_ms() + timeout_ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (now_ms() >= deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exit_code_ = 137;
            return -1;
        }
        usleep(5000);
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

std::string Launched::output() const {
    return read_file(log_path_);
}

int tcp_listen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

int tcp_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1");
    return fd;
}

int tcp_accept(int listener, int timeout_ms) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace qtest
