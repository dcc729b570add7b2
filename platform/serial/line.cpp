// The caller's line on POSIX: opening what DOOR_COMn names, raw mode, non-blocking
// reads and writes that turn a vanished peer into "hung", and the modem lines.
#include "platform/serial/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos/line_names.h"

namespace serial {
namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool parse_fd(const std::string& text, int& fd) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    fd = std::atoi(text.c_str());
    return true;
}

// Anything but "try again" counts: a write loop must never spin on a failing line.
bool gone(int err) {
    return err != EAGAIN && err != EWOULDBLOCK && err != EINTR;
}

// Raw mode: bytes pass unchanged both ways, no echo, no signals, no XON/XOFF of the
// kernel's own (the pause character is the door's). Speed, size, parity and stop bits
// stay as the host set them. With modem lines CLOCAL is set so that a carrier drop does
// not hang the descriptor up in the kernel: the door confirms carrier loss itself.
void make_raw(Line& line) {
    if (!isatty(line.in_fd)) return;
    if (tcgetattr(line.in_fd, &line.saved_tty) != 0) return;
    line.tty_saved = true;
    termios t = line.saved_tty;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    if (line.modem_lines) t.c_cflag |= CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(line.in_fd, TCSANOW, &t);
}

void save_and_set_flags(int fd, int& saved_flags, bool& saved_cloexec) {
    saved_flags = fcntl(fd, F_GETFL);
    int fd_flags = fcntl(fd, F_GETFD);
    saved_cloexec = fd_flags >= 0 && (fd_flags & FD_CLOEXEC);
    if (saved_flags >= 0) fcntl(fd, F_SETFL, saved_flags | O_NONBLOCK);
    if (fd_flags >= 0) fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC);
}

void restore_flags(int fd, int saved_flags, bool saved_cloexec) {
    if (fd < 0) return;
    if (saved_flags >= 0) fcntl(fd, F_SETFL, saved_flags);
    int fd_flags = fcntl(fd, F_GETFD);
    if (fd_flags >= 0)
        fcntl(fd, F_SETFD, saved_cloexec ? (fd_flags | FD_CLOEXEC) : (fd_flags & ~FD_CLOEXEC));
}

void set_nonblocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

bool classify(Line& line, std::string* error) {
    struct stat st {};
    if (fstat(line.in_fd, &st) != 0) return fail(error, line.name + ": not an open descriptor");
    line.is_socket = S_ISSOCK(st.st_mode);
    int bits = 0;
    line.modem_lines = isatty(line.in_fd) && ioctl(line.in_fd, TIOCMGET, &bits) == 0;
    return true;
}

bool open_named(Line& line, std::string* error) {
    const std::string& v = line.name;
    if (v == "stdio") {
        line.in_fd = STDIN_FILENO;
        line.out_fd = STDOUT_FILENO;
        return true;
    }
    if (v.rfind("fd:", 0) == 0) {
        int fd = -1;
        if (!parse_fd(v.substr(3), fd) || fcntl(fd, F_GETFD) < 0)
            return fail(error, v + " is not an open descriptor");
        line.in_fd = line.out_fd = fd;
        return true;
    }
    int fd = ::open(v.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(error, v + ": " + std::strerror(errno));
    line.in_fd = line.out_fd = fd;
    line.owned = true;
    return true;
}

void forget(Line& line) {
    line.in_fd = line.out_fd = -1;
    line.owned = false;
    line.tty_saved = false;
    line.saved_in_flags = line.saved_out_flags = -1;
}

}  // namespace

bool open_line(Line& line, int com_number, std::string* error) {
    forget(line);
    line.dropped = false;
    line.hung = false;
    const std::string var = "DOOR_COM" + std::to_string(com_number);
    const char* value = std::getenv(var.c_str());
    if (value == nullptr || *value == '\0') return fail(error, var + " is not set");
    std::string problem = dos::line_descriptor_problem(com_number);
    if (!problem.empty()) return fail(error, problem);
    line.name = value;
    if (!open_named(line, error)) return false;
    if (!classify(line, error)) {
        if (line.owned) ::close(line.in_fd);
        forget(line);
        return false;
    }
    if (!line.owned) {
        save_and_set_flags(line.in_fd, line.saved_in_flags, line.saved_in_cloexec);
        if (line.out_fd != line.in_fd)
            save_and_set_flags(line.out_fd, line.saved_out_flags, line.saved_out_cloexec);
    }
    make_raw(line);
    return true;
}

bool line_is_open(const Line& line) {
    return line.in_fd >= 0 && !line.dropped;
}

void close_line(Line& line) {
    if (line.in_fd < 0) return;
    if (line.tty_saved && !line.dropped) tcsetattr(line.in_fd, TCSANOW, &line.saved_tty);
    if (line.owned) {
        ::close(line.in_fd);
    } else if (!line.dropped) {
        restore_flags(line.in_fd, line.saved_in_flags, line.saved_in_cloexec);
        if (line.out_fd != line.in_fd)
            restore_flags(line.out_fd, line.saved_out_flags, line.saved_out_cloexec);
    }
    forget(line);
}

long line_read(Line& line, std::uint8_t* buf, std::size_t n) {
    if (!line_is_open(line) || line.hung) return -1;
    for (;;) {
        ssize_t got = ::read(line.in_fd, buf, n);
        if (got > 0) return got;
        if (got == 0) break;  // end of file: the other side closed
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        break;
    }
    line.hung = true;
    return -1;
}

long line_write(Line& line, const iovec* pieces, int count) {
    if (!line_is_open(line) || line.hung) return -1;
    for (;;) {
        ssize_t put;
        if (line.is_socket) {
            msghdr msg{};
            msg.msg_iov = const_cast<iovec*>(pieces);
            msg.msg_iovlen = static_cast<std::size_t>(count);
            put = ::sendmsg(line.out_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            put = ::writev(line.out_fd, pieces, count);
        }
        if (put >= 0) return put;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (gone(errno)) line.hung = true;
        return -1;
    }
}

bool line_write_byte(Line& line, std::uint8_t byte) {
    iovec piece{&byte, 1};
    for (;;) {
        long put = line_write(line, &piece, 1);
        if (put == 1) return true;
        if (put < 0) return false;
        pollfd p{line.out_fd, POLLOUT, 0};
        // Re-check carrier every so often: a tty with DCD gone may never drain.
        if (::poll(&p, 1, 200) == 0 && !line_carrier(line)) return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            line.hung = true;
            return false;
        }
    }
}

short line_poll_in(Line& line, int timeout_ms) {
    if (!line_is_open(line)) return 0;
    pollfd p{line.in_fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    int r = ::poll(&p, 1, timeout_ms);
    return r > 0 ? p.revents : 0;
}

bool line_carrier(Line& line) {
    if (!line_is_open(line) || line.hung) return false;
    if (line.modem_lines) {
        int bits = 0;
        if (ioctl(line.in_fd, TIOCMGET, &bits) != 0) return false;
        return (bits & TIOCM_CAR) != 0;
    }
    short ev = line_poll_in(line, 0);
    // A hang-up or error shows without reading; a socket whose peer closed shows
    // POLLRDHUP. Pending bytes before the close do not keep the call alive.
    if (ev & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
        line.hung = true;
        return false;
    }
    return true;
}

bool line_cts(Line& line) {
    if (!line.modem_lines || !line_is_open(line)) return true;
    int bits = 0;
    if (ioctl(line.in_fd, TIOCMGET, &bits) != 0) return true;
    return (bits & TIOCM_CTS) != 0;
}

void line_set_dtr(Line& line, bool on) {
    if (!line_is_open(line)) return;
    if (line.modem_lines) {
        int bits = on ? (TIOCM_DTR | TIOCM_RTS) : TIOCM_DTR;
        ioctl(line.in_fd, on ? TIOCMBIS : TIOCMBIC, &bits);
        return;
    }
    if (on) return;  // a pty or socket cannot be called back up
    if (line.is_socket) ::shutdown(line.in_fd, SHUT_RDWR);
    if (line.tty_saved) tcsetattr(line.in_fd, TCSANOW, &line.saved_tty);
    if (line.owned) {
        ::close(line.in_fd);
    } else {
        // Descriptors handed in by the BBS (0 and 1 among them) stay valid numbers but
        // no longer refer to the line.
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) {
            restore_flags(line.in_fd, line.saved_in_flags, line.saved_in_cloexec);
            dup2(null_fd, line.in_fd);
            if (line.out_fd != line.in_fd) {
                restore_flags(line.out_fd, line.saved_out_flags, line.saved_out_cloexec);
                dup2(null_fd, line.out_fd);
            }
            ::close(null_fd);
        }
    }
    line.dropped = true;
    line.hung = true;
    line.in_fd = line.out_fd = -1;
    line.owned = false;
    line.tty_saved = false;
}

int line_output_queued(Line& line) {
    if (!line_is_open(line)) return 0;
    int queued = 0;
    if (ioctl(line.out_fd, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

int line_release_for_child(Line& line) {
    if (!line_is_open(line) || line.hung) return -1;
    set_nonblocking(line.in_fd, false);
    if (line.out_fd != line.in_fd) set_nonblocking(line.out_fd, false);
    // A copy without close-on-exec: the door's own descriptors stay close-on-exec.
    return fcntl(line.in_fd, F_DUPFD, 3);
}

void line_reclaim_from_child(Line& line) {
    if (!line_is_open(line)) return;
    set_nonblocking(line.in_fd, true);
    if (line.out_fd != line.in_fd) set_nonblocking(line.out_fd, true);
    // The child may have left its own tty modes behind.
    if (line.tty_saved) {
        termios saved = line.saved_tty;
        line.tty_saved = false;
        make_raw(line);
        line.saved_tty = saved;
        line.tty_saved = true;
    }
}

}  // namespace serial
