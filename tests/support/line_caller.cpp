/*
 * Plays the caller's end of a line and starts programs with chosen descriptors. What the reader
 * takes from the line goes through the telnet splitter, which sends plain data to the emulated
 * screen and commands to a string of their own; the wait and query methods then look at what has
 * gathered there. Before attach there is no descriptor, so send does nothing, and after hang_up
 * that is so again. The tcp functions make loopback connections whose ends can serve as such a
 * line.
 */
#include "tests/support/line_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qtest {

LineCaller::LineCaller() = default;

// The reader is stopped before the descriptors are closed, because its callbacks use this object's
// members and read_fd_.
LineCaller::~LineCaller() {
    reader_.stop();
    hang_up();
}

void LineCaller::attach(int read_fd, int write_fd) {
    read_fd_ = read_fd;
    write_fd_ = write_fd;
    // Close-on-exec keeps programs started later from inheriting the caller's end; a copy held
    // there would keep the line open after hang_up.
    fcntl(read_fd_, F_SETFD, FD_CLOEXEC);
    fcntl(write_fd_, F_SETFD, FD_CLOEXEC);
    reader_.start([this] { return read_fd_; },
                  [this](const char* p, std::size_t n) {
                      // splitter_ keeps its state between reads, so a command cut in two by a read
                      // still reaches telnet_ whole and stays off the screen.
                      std::string plain;
                      std::vector<std::string> commands;
                      splitter_.split(p, n, plain, commands);
                      for (const std::string& c : commands) telnet_ += c;
                      screen_.feed(plain);
                  },
                  true);
}

void LineCaller::send(std::string_view bytes) {
    std::size_t done = 0;
    // A write may take just part of the bytes, so the loop goes on from done. A full or
    // interrupted line is tried again after 1 ms; another error drops the rest without telling the
    // test.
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
    return screen_.wait_for(text, timeout_ms);
}

std::string LineCaller::screen() const {
    return screen_.screen();
}

bool LineCaller::wait_for_data(std::string_view bytes, int timeout_ms) {
    return screen_.wait_for_output(bytes, timeout_ms);
}

void LineCaller::clear_data() {
    screen_.clear_raw();
}

std::string LineCaller::data() const {
    return screen_.raw();
}

std::string LineCaller::telnet() const {
    std::lock_guard<std::mutex> lock(screen_.mutex());
    return telnet_;
}

void LineCaller::hang_up() {
    std::lock_guard<std::mutex> lock(screen_.mutex());
    // A pty master or socket is one descriptor in both members and must be closed once. Setting
    // both to -1 below makes a second hang_up, such as the destructor's, close nothing.
    if (write_fd_ >= 0 && write_fd_ != read_fd_) close(write_fd_);
    if (read_fd_ >= 0) close(read_fd_);
    read_fd_ = write_fd_ = -1;
    reader_.wake();
}

Launched::Launched(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
                   const std::vector<FdMap>& fds, bool controlling_tty) {
    SpawnOptions opt;
    opt.output = log_.create("quorval-launch");
    opt.env = env;
    opt.fds = fds;
    opt.close_others = true;
    opt.controlling_tty = controlling_tty;
    child_.adopt(spawn(argv, cwd, opt));
    // The child has its own copy of the log's descriptor by now, so this one is no longer needed.
    close(opt.output);
}

Launched::~Launched() = default;

int Launched::wait_exit(int timeout_ms) {
    return child_.wait_exit(timeout_ms);
}

std::string Launched::output() const {
    return log_.read();
}

int tcp_listen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one it took.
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
    // A time-out (0) and a failed poll (negative) both give -1, so accept4 is not left to block
    // when no caller comes.
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void tcp_pair(int fds[2]) {
    int port = 0;
    const int listener = tcp_listen(&port);
    // Connecting before accepting works in a single thread, since the kernel completes the
    // connection into the listener's backlog.
    fds[1] = tcp_connect(port);
    fds[0] = tcp_accept(listener);
    close(listener);
    if (fds[0] < 0) throw std::runtime_error("no connection on 127.0.0.1");
}

}  // namespace qtest
