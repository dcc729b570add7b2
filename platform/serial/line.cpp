// The caller's line on POSIX: opening what DOOR_COMn names, raw mode, non-blocking
// reads and writes that turn a vanished peer into "hung", and the modem lines; telnet
// and the caller's character set applied to what passes, and the relay that carries a
// child's transfer over a telnet line.
#include "platform/serial/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dos/line_names.h"
#include "platform/serial/telnet.h"
#include "platform/serial/terminal_answers.h"

namespace serial {

// The codecs' state. `mu` serialises the writers (the I/O thread, or the main line with
// the BIOS driver) with the answers the reader sends, so no answer lands inside an
// escaped byte.
struct LineCodec {
    std::mutex mu;
    TelnetState telnet;
    Utf8Decoder utf8;
    std::string pending;  // encoded bytes that go out before any more data (answers)
    // A byte whose encoded form went out only in part: the rest goes first next time.
    bool partial = false;
    std::uint8_t partial_byte = 0;
    std::uint8_t partial_sent = 0;
    std::vector<std::uint8_t> out;  // one write's encoded bytes
    // Keys read before the I/O thread ran (telnet undone, the character set not yet):
    // line_read hands them out first.
    std::string held;
    // The relay of a child's transfer.
    std::thread relay;
    int relay_fd = -1;  // the door's end of the child's socket pair
    int relay_stop = -1;
};

namespace {

constexpr std::size_t kEncodeChunk = 32768;  // input bytes encoded per write at most
constexpr int kRelayPollMillis = 1000;
constexpr int kConnectMillis = 10000;     // the longest a tcp: line's connect may take
constexpr int kSettleQuietMillis = 1000;  // a line this long silent after a transfer is settled
constexpr int kSettleMillis = 3000;       // the longest the door drops input after a transfer
constexpr int kRelayFlushMillis = 10000;  // the longest the relay waits to hand on its last
                                          // bytes after the child ended
constexpr int kProbeMillis = 500;         // the longest the door waits for the terminal's answers

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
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

// A TCP connection: the kind of line a caller reaches by telnet.
bool is_tcp_stream(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    sockaddr_storage addr{};
    socklen_t alen = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) return false;
    return addr.ss_family == AF_INET || addr.ss_family == AF_INET6;
}

// A TCP line sends each write at once: the door already gathers its output into large
// writes, and a short last piece held back for the peer's acknowledgement (delayed by
// up to 40 ms) would stall the end of every display and every echo behind it.
void send_writes_at_once(Line& line) {
    if (!line.is_socket || !is_tcp_stream(line.out_fd)) return;
    int old = 0;
    socklen_t len = sizeof old;
    if (getsockopt(line.out_fd, IPPROTO_TCP, TCP_NODELAY, &old, &len) != 0) return;
    const int on = 1;
    if (setsockopt(line.out_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
        line.saved_nodelay = old;
}

void restore_nodelay(Line& line) {
    if (line.saved_nodelay < 0 || line.out_fd < 0) return;
    setsockopt(line.out_fd, IPPROTO_TCP, TCP_NODELAY, &line.saved_nodelay,
               sizeof line.saved_nodelay);
}

bool classify(Line& line, std::string* error) {
    struct stat st {};
    if (fstat(line.in_fd, &st) != 0) return fail(error, line.name + ": not an open descriptor");
    line.is_socket = S_ISSOCK(st.st_mode);
    line.holds_back = line.is_socket || S_ISFIFO(st.st_mode);
    if (line.is_socket) {
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(line.in_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
            return fail(error, line.name + ": a listening socket, not a caller's connection");
    }
    int bits = 0;
    line.modem_lines = isatty(line.in_fd) && ioctl(line.in_fd, TIOCMGET, &bits) == 0;
    return true;
}

// HOST and PORT of "tcp:HOST:PORT" (HOST may be an IPv6 address in brackets).
bool split_tcp(const std::string& value, std::string& host, std::string& port) {
    std::string_view rest = std::string_view(value).substr(4);
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return false;
    std::string_view h = rest.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    host = std::string(h);
    port = std::string(rest.substr(colon + 1));
    return !host.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

// Connects one address without blocking for longer than kConnectMillis; -1 and errno.
int connect_bounded(const addrinfo* a) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, kConnectMillis);
        } while (r < 0 && errno == EINTR);
        int err = r == 0 ? ETIMEDOUT : 0;
        socklen_t len = sizeof err;
        if (r > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (r > 0 && err == 0) return fd;
        errno = err != 0 ? err : errno;
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

// tcp:HOST:PORT: the door connects to the listener the BBS opened for this call.
bool open_tcp(Line& line, std::string* error) {
    std::string host, port;
    if (!split_tcp(line.name, host, port)) return fail(error, line.name + ": not tcp:HOST:PORT");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return fail(error, line.name + ": " + gai_strerror(rc));
    int fd = -1;
    int err = ECONNREFUSED;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = connect_bounded(a);
        if (fd < 0) err = errno;
    }
    freeaddrinfo(found);
    if (fd < 0) return fail(error, line.name + ": " + std::strerror(err));
    line.in_fd = line.out_fd = fd;
    line.owned = true;
    return true;
}

bool open_named(Line& line, std::string* error) {
    const std::string& v = line.name;
    if (v.rfind("tcp:", 0) == 0) return open_tcp(line, error);
    if (v == "stdio") {
        line.in_fd = STDIN_FILENO;
        line.out_fd = STDOUT_FILENO;
        return true;
    }
    if (v.rfind("fd:", 0) == 0) {
        int fd = -1;
        if (!dos::parse_descriptor_number(std::string_view(v).substr(3), fd) ||
            fcntl(fd, F_GETFD) < 0)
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

long raw_write(Line& line, const iovec* pieces, int count) {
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

// --- The codecs on the line ---

// DOOR_TELNET and DOOR_CHARSET; false with a reason for a value the door does not know.
bool read_settings(Line& line, std::string* error) {
    const char* t = std::getenv("DOOR_TELNET");
    const std::string telnet = t ? t : "";
    if (telnet.empty() || telnet == "auto") {
        line.telnet = line.is_socket && is_tcp_stream(line.in_fd);
    } else if (telnet == "on" || telnet == "off") {
        line.telnet = telnet == "on";
    } else {
        return fail(error, "DOOR_TELNET=" + telnet + ": must be auto, on or off");
    }
    const char* c = std::getenv("DOOR_CHARSET");
    const std::string charset = c ? c : "";
    line.charset_auto = charset == "auto";
    line.charset_probed = false;
    if (charset.empty() || charset == "cp437" || charset == "auto") {
        line.charset = Charset::cp437;
    } else if (charset == "utf8") {
        line.charset = Charset::utf8;
    } else {
        return fail(error, "DOOR_CHARSET=" + charset + ": must be cp437, utf8 or auto");
    }
    return true;
}

// How long each byte is on the line, as a table (UTF-8 never holds a 0xFF, so telnet
// adds nothing to it).
struct LengthTables {
    std::uint8_t plain[256];
    std::uint8_t telnet[256];
    LengthTables() {
        for (int b = 0; b < 256; ++b) plain[b] = telnet[b] = 1;
        telnet[telnet::kIac] = 2;
    }
};

const std::uint8_t* encoded_lengths(const Line& line) {
    static const LengthTables tables;
    if (line.charset == Charset::utf8) return utf8_table().length;
    return line.telnet ? tables.telnet : tables.plain;
}

std::size_t encode_into(const Line& line, const std::uint8_t* in, std::size_t n,
                        std::uint8_t* out) {
    if (line.charset == Charset::utf8) return utf8_encode(in, n, out);
    if (line.telnet) return telnet_escape(in, n, out);
    std::memcpy(out, in, n);
    return n;
}

// Appends the encoded form of b from its byte `from` on.
void append_tail(const Line& line, std::uint8_t b, std::size_t from,
                 std::vector<std::uint8_t>& out) {
    std::uint8_t one[3];
    const std::size_t n = encode_into(line, &b, 1, one);
    for (std::size_t i = from; i < n; ++i) out.push_back(one[i]);
}

// Sends the owed answers when nothing else is half out (codec lock held).
void flush_pending_locked(Line& line) {
    LineCodec& c = *line.codec;
    if (c.partial || c.pending.empty()) return;
    iovec v{c.pending.data(), c.pending.size()};
    long put = raw_write(line, &v, 1);
    if (put > 0) c.pending.erase(0, static_cast<std::size_t>(put));
}

struct Span {
    const std::uint8_t* p;
    std::size_t n;
};

// line_write with a codec: what is owed first (the rest of a byte cut by the last write,
// the answers), then the data encoded. The count returned is of the caller's bytes that
// are out whole.
long encoded_write(Line& line, const iovec* pieces, int count) {
    LineCodec& c = *line.codec;
    std::lock_guard<std::mutex> lock(c.mu);
    constexpr int kMaxSpans = 8;
    Span spans[kMaxSpans];
    int nspans = 0;
    std::size_t total = 0;
    for (int i = 0; i < count && nspans < kMaxSpans && total < kEncodeChunk; ++i) {
        const std::size_t n = std::min(pieces[i].iov_len, kEncodeChunk - total);
        if (n == 0) continue;
        spans[nspans++] = Span{static_cast<const std::uint8_t*>(pieces[i].iov_base), n};
        total += n;
    }
    if (total == 0 && !c.partial && c.pending.empty()) return 0;
    // The usual telnet case: nothing owed and no 0xFF, so the pieces go as they are.
    if (line.charset == Charset::cp437 && !c.partial && c.pending.empty()) {
        bool plain = true;
        for (int i = 0; i < nspans && plain; ++i)
            plain = std::memchr(spans[i].p, telnet::kIac, spans[i].n) == nullptr;
        if (plain) {
            iovec v[kMaxSpans];
            for (int i = 0; i < nspans; ++i)
                v[i] = iovec{const_cast<std::uint8_t*>(spans[i].p), spans[i].n};
            return raw_write(line, v, nspans);
        }
    }
    const bool continues_first = c.partial && total > 0 && spans[0].p[0] == c.partial_byte;
    // The rest of the byte the last write cut (partial_sent is always short of its length).
    std::uint8_t tail[3];
    const std::size_t head =
        c.partial ? encode_into(line, &c.partial_byte, 1, tail) - c.partial_sent : 0;
    const std::size_t prefix = head + c.pending.size();
    // The buffer only grows, so a write does not clear or fill it first.
    std::vector<std::uint8_t>& out = c.out;
    if (out.size() < prefix + 3 * total) out.resize(prefix + 3 * total);
    if (head) std::memcpy(out.data(), tail + c.partial_sent, head);
    if (!c.pending.empty()) std::memcpy(out.data() + head, c.pending.data(), c.pending.size());
    std::size_t o = prefix;
    std::size_t skip = continues_first ? 1 : 0;
    for (int i = 0; i < nspans; ++i) {
        o += encode_into(line, spans[i].p + skip, spans[i].n - skip, out.data() + o);
        skip = 0;
    }
    iovec v{out.data(), o};
    const long w = raw_write(line, &v, 1);
    if (w < 0) return -1;
    const auto put = static_cast<std::size_t>(w);
    if (put < head) {
        c.partial_sent = static_cast<std::uint8_t>(c.partial_sent + put);
        return 0;
    }
    c.partial = false;
    long consumed = continues_first ? 1 : 0;
    if (put < prefix) {
        c.pending.erase(0, put - head);
        return consumed;
    }
    c.pending.clear();
    const std::size_t data_put = put - prefix;
    if (data_put == o - prefix) return static_cast<long>(total);
    // The write ended inside the data: count the bytes that are out whole, and remember
    // how much of the one it cut went out.
    const std::uint8_t* lengths = encoded_lengths(line);
    std::size_t acc = 0;
    std::size_t index = 0;
    for (int i = 0; i < nspans; ++i) {
        for (std::size_t k = 0; k < spans[i].n; ++k, ++index) {
            if (index == 0 && continues_first) continue;
            const std::uint8_t b = spans[i].p[k];
            const std::size_t len = lengths[b];
            if (acc + len > data_put) {
                if (acc < data_put) {
                    c.partial = true;
                    c.partial_byte = b;
                    c.partial_sent = static_cast<std::uint8_t>(data_put - acc);
                }
                return consumed;
            }
            acc += len;
            ++consumed;
        }
    }
    return consumed;
}

}  // namespace

bool line_has_codec(const Line& line) {
    return line.codec != nullptr;
}

std::size_t line_encoded_room(const Line& line, std::size_t n) {
    return line.charset == Charset::utf8 ? 3 * n : line.telnet ? 2 * n : n;
}

std::size_t line_encode(const Line& line, const std::uint8_t* in, std::size_t n,
                        std::uint8_t* out) {
    return encode_into(line, in, n, out);
}

long line_write_encoded(Line& line, const std::uint8_t* bytes, std::size_t n) {
    if (!line_is_open(line) || line.hung) return -1;
    LineCodec& c = *line.codec;
    std::lock_guard<std::mutex> lock(c.mu);
    iovec v[2];
    std::uint8_t tail[3];
    std::size_t head = 0;
    int count = 0;
    if (c.partial) {
        head = encode_into(line, &c.partial_byte, 1, tail) - c.partial_sent;
        v[count++] = iovec{tail + c.partial_sent, head};
    }
    if (!c.pending.empty()) v[count++] = iovec{c.pending.data(), c.pending.size()};
    const std::size_t owed = head + c.pending.size();
    v[count++] = iovec{const_cast<std::uint8_t*>(bytes), n};
    const long w = raw_write(line, v, count);
    if (w <= 0) return w;
    const auto put = static_cast<std::size_t>(w);
    if (put < head) {
        c.partial_sent = static_cast<std::uint8_t>(c.partial_sent + put);
        return 0;
    }
    c.partial = false;
    if (put < owed) {
        c.pending.erase(0, put - head);
        return 0;
    }
    c.pending.clear();
    return static_cast<long>(put - owed);
}

namespace {

// Undoes telnet and the character set on received bytes, in place.
long decode_received(Line& line, std::uint8_t* buf, std::size_t n) {
    LineCodec& c = *line.codec;
    std::lock_guard<std::mutex> lock(c.mu);
    if (line.telnet) {
        n = telnet_decode(c.telnet, buf, n, c.pending, TelnetInput::keys);
        flush_pending_locked(line);
    }
    if (line.charset == Charset::utf8) n = utf8_decode(c.utf8, buf, n);
    return static_cast<long>(n);
}

void start_codec(Line& line) {
    if (!line.telnet && line.charset == Charset::cp437) return;
    line.codec = new LineCodec;
    if (!line.telnet) return;
    std::lock_guard<std::mutex> lock(line.codec->mu);
    telnet_start(line.codec->telnet, line.codec->pending);
    telnet_ask_window_size(line.codec->telnet, line.codec->pending);
    flush_pending_locked(line);
}

// --- The relay of a child's transfer over a telnet line ---

std::int64_t now_millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Relay {
    Line& line;
    LineCodec& c;
    std::vector<std::uint8_t> to_line;
    std::size_t to_line_at = 0;
    std::vector<std::uint8_t> to_child;
    std::size_t to_child_at = 0;
    bool child_open = true;
    bool stopping = false;
    std::int64_t deadline = 0;

    bool line_owed() const { return to_line_at < to_line.size(); }
    bool child_owed() const { return to_child_at < to_child.size(); }

    // The caller's bytes: telnet undone (binary), answers queued toward the caller.
    bool from_line() {
        std::uint8_t buf[4096];
        ssize_t got = ::read(line.in_fd, buf, sizeof buf);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (got <= 0) return false;
        std::lock_guard<std::mutex> lock(c.mu);
        std::size_t n = telnet_decode(c.telnet, buf, static_cast<std::size_t>(got), c.pending,
                                      TelnetInput::binary);
        to_line.insert(to_line.end(), c.pending.begin(), c.pending.end());
        c.pending.clear();
        to_child.insert(to_child.end(), buf, buf + n);
        return true;
    }
    // The child's bytes, every 0xFF doubled.
    void from_child() {
        std::uint8_t buf[4096];
        ssize_t got = ::read(c.relay_fd, buf, sizeof buf);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (stopping) child_open = false;  // all it wrote is taken
            return;
        }
        if (got <= 0) {
            child_open = false;
            return;
        }
        compact(to_line, to_line_at);
        const std::size_t at = to_line.size();
        to_line.resize(at + 2 * static_cast<std::size_t>(got));
        to_line.resize(at + telnet_escape(buf, static_cast<std::size_t>(got), to_line.data() + at));
    }
    static void compact(std::vector<std::uint8_t>& v, std::size_t& at) {
        v.erase(v.begin(), v.begin() + static_cast<long>(at));
        at = 0;
    }
    bool to_line_step() {
        iovec v{to_line.data() + to_line_at, to_line.size() - to_line_at};
        long put = raw_write(line, &v, 1);
        if (put < 0) return false;
        to_line_at += static_cast<std::size_t>(put);
        if (!line_owed()) compact(to_line, to_line_at);
        return true;
    }
    void to_child_step() {
        ssize_t put = ::send(c.relay_fd, to_child.data() + to_child_at,
                             to_child.size() - to_child_at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) to_child_at += static_cast<std::size_t>(put);
        if (put < 0 && errno != EAGAIN && errno != EINTR) to_child_at = to_child.size();
        if (!child_owed()) compact(to_child, to_child_at);
    }
    // One round; false when the relay is done.
    bool round() {
        if (!child_open && !line_owed()) return false;
        if (stopping && now_millis() >= deadline) return false;
        pollfd fds[4] = {
            {line.in_fd, static_cast<short>(child_owed() ? 0 : (POLLIN | POLLRDHUP)), 0},
            {line.out_fd, static_cast<short>(line_owed() ? POLLOUT : 0), 0},
            {c.relay_fd,
             static_cast<short>((child_open && !line_owed() ? POLLIN : 0) |
                                (child_owed() ? POLLOUT : 0)),
             0},
            {c.relay_stop, POLLIN, 0}};
        // Once stopping, whatever the child left is read without waiting for more.
        const int timeout = stopping ? (line_owed() ? 100 : 0) : kRelayPollMillis;
        int r = ::poll(fds, 4, timeout);
        if (r < 0) return errno == EINTR;
        if (fds[3].revents & POLLIN) {
            std::uint64_t v = 0;
            ssize_t ignored = ::read(c.relay_stop, &v, sizeof v);
            (void)ignored;
            stopping = true;
            deadline = now_millis() + kRelayFlushMillis;
        }
        if (fds[0].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            if (!from_line()) return hung();
        }
        if ((fds[1].revents & POLLOUT) && !to_line_step()) return hung();
        if (fds[1].revents & (POLLERR | POLLHUP)) return hung();
        if (fds[2].revents & POLLOUT) to_child_step();
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) ||
            (stopping && child_open && !line_owed()))
            from_child();
        return true;
    }
    // The caller is gone: the child learns it from its end of the pair.
    bool hung() {
        line.hung = true;
        ::shutdown(c.relay_fd, SHUT_RDWR);
        return false;
    }
};

void relay_main(Line* line) {
    LineCodec& c = *line->codec;
    Relay relay{*line, c, {}, 0, {}, 0, true, false, 0};
    {
        // What the door owed the caller goes before the child's first byte.
        std::lock_guard<std::mutex> lock(c.mu);
        if (c.partial) append_tail(*line, c.partial_byte, c.partial_sent, relay.to_line);
        c.partial = false;
        relay.to_line.insert(relay.to_line.end(), c.pending.begin(), c.pending.end());
        c.pending.clear();
    }
    while (relay.round()) {
    }
}

int start_relay(Line& line) {
    LineCodec& c = *line.codec;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    c.relay_stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int child_fd = fcntl(pair[1], F_DUPFD, 3);
    ::close(pair[1]);
    if (c.relay_stop < 0 || child_fd < 0) {
        ::close(pair[0]);
        if (child_fd >= 0) ::close(child_fd);
        if (c.relay_stop >= 0) ::close(c.relay_stop);
        c.relay_stop = -1;
        return -1;
    }
    set_nonblocking(pair[0], true);
    c.relay_fd = pair[0];
    // The relay takes no signals: SIGHUP and SIGTERM are for the main line's wait.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    c.relay = std::thread(relay_main, &line);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return child_fd;
}

void stop_relay(Line& line) {
    if (!line.codec || !line.codec->relay.joinable()) return;
    LineCodec& c = *line.codec;
    std::uint64_t one = 1;
    ssize_t ignored = ::write(c.relay_stop, &one, sizeof one);
    (void)ignored;
    c.relay.join();
    ::close(c.relay_fd);
    ::close(c.relay_stop);
    c.relay_fd = c.relay_stop = -1;
}

// --- The terminal's answers before the I/O thread runs ---

// Reads what the caller sends until done() or the deadline: telnet undone (and answered),
// the data appended to text. False when the line is gone.
bool read_answers(Line& line, std::int64_t deadline, std::string& text,
                  const std::function<bool()>& done) {
    LineCodec& c = *line.codec;
    while (!done()) {
        const std::int64_t left = deadline - now_millis();
        if (left <= 0) return true;
        pollfd p{line.in_fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buf[512];
        ssize_t got = ::read(line.in_fd, buf, sizeof buf);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
            line.hung = true;
            return false;
        }
        std::lock_guard<std::mutex> lock(c.mu);
        std::size_t n = static_cast<std::size_t>(got);
        if (line.telnet) {
            n = telnet_decode(c.telnet, buf, n, c.pending, TelnetInput::keys);
            flush_pending_locked(line);
        }
        text.append(reinterpret_cast<const char*>(buf), n);
    }
    return true;
}

// Writes bytes whole (after what the door owes the caller), unless the deadline passes
// or the line goes first.
bool send_raw(Line& line, const std::string& bytes, std::int64_t deadline) {
    LineCodec& c = *line.codec;
    std::string all;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        all = c.pending + bytes;
        c.pending.clear();
    }
    std::size_t at = 0;
    while (at < all.size()) {
        iovec v{all.data() + at, all.size() - at};
        long put = raw_write(line, &v, 1);
        if (put < 0) return false;
        at += static_cast<std::size_t>(put);
        if (at == all.size()) break;
        const std::int64_t left = deadline - now_millis();
        if (left <= 0) return false;
        pollfd p{line.out_fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return true;
}

// DOOR_CHARSET=auto on a telnet line: the cursor position before and after one two-byte
// UTF-8 character tells what the caller's terminal reads. The second question goes out
// only once the first is answered, so a terminal that never answers has nothing drawn.
void probe_charset(Line& line) {
    line.charset_probed = true;
    const std::int64_t deadline = now_millis() + kProbeMillis;
    std::string text;
    std::optional<CursorReport> before, after;
    if (send_raw(line, kCursorQuestion, deadline))
        read_answers(line, deadline, text,
                     [&] { return (before = take_cursor_report(text)).has_value(); });
    if (before && send_raw(line, std::string(kProbeCharacter) + kCursorQuestion, deadline)) {
        read_answers(line, deadline, text,
                     [&] { return (after = take_cursor_report(text)).has_value(); });
        if (after && probe_says_utf8(*before, *after)) line.charset = Charset::utf8;
        send_raw(line, probe_erase(*before), now_millis() + kProbeMillis);
    }
    std::lock_guard<std::mutex> lock(line.codec->mu);
    line.codec->held += text;
}

// Hands out held keys, with the character set undone.
long take_held(Line& line, std::uint8_t* buf, std::size_t n) {
    LineCodec& c = *line.codec;
    std::lock_guard<std::mutex> lock(c.mu);
    const std::size_t k = std::min(n, c.held.size());
    std::memcpy(buf, c.held.data(), k);
    c.held.erase(0, k);
    if (line.charset == Charset::utf8) return static_cast<long>(utf8_decode(c.utf8, buf, k));
    return static_cast<long>(k);
}

void end_codec(Line& line) {
    if (!line.codec) return;
    stop_relay(line);
    delete line.codec;
    line.codec = nullptr;
}

void forget(Line& line) {
    line.in_fd = line.out_fd = -1;
    line.owned = false;
    line.tty_saved = false;
    line.saved_in_flags = line.saved_out_flags = -1;
    line.saved_nodelay = -1;
}

}  // namespace

bool open_line(Line& line, int com_number, std::string* error) {
    end_codec(line);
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
    if (!classify(line, error) || !read_settings(line, error)) {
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
    send_writes_at_once(line);
    start_codec(line);
    if (line.charset_auto && line.telnet) probe_charset(line);
    return true;
}

int line_window_rows(Line& line) {
    if (!line.telnet || !line.codec) return 0;
    std::lock_guard<std::mutex> lock(line.codec->mu);
    return line.codec->telnet.window_rows;
}

int line_wait_window_rows(Line& line, int max_millis) {
    if (!line.telnet || !line.codec || !line_is_open(line) || line.hung) return 0;
    LineCodec& c = *line.codec;
    auto answered = [&] {
        std::lock_guard<std::mutex> lock(c.mu);
        const TelnetState& t = c.telnet;
        return t.window_answered || (!t.asked_them[telnet::kNaws] && !t.theirs[telnet::kNaws]);
    };
    std::string text;
    // No terminal answer is waited for longer than the probe's time.
    read_answers(line, now_millis() + std::min(max_millis, kProbeMillis), text, answered);
    {
        std::lock_guard<std::mutex> lock(c.mu);
        c.held += text;
    }
    return line_window_rows(line);
}

std::size_t line_held_count(Line& line) {
    if (!line.codec) return 0;
    std::lock_guard<std::mutex> lock(line.codec->mu);
    return line.codec->held.size();
}

bool line_is_open(const Line& line) {
    return line.in_fd >= 0 && !line.dropped;
}

void close_line(Line& line) {
    end_codec(line);
    if (line.in_fd < 0) return;
    if (line.tty_saved && !line.dropped) tcsetattr(line.in_fd, TCSANOW, &line.saved_tty);
    if (line.owned) {
        ::close(line.in_fd);
    } else if (!line.dropped) {
        restore_nodelay(line);
        restore_flags(line.in_fd, line.saved_in_flags, line.saved_in_cloexec);
        if (line.out_fd != line.in_fd)
            restore_flags(line.out_fd, line.saved_out_flags, line.saved_out_cloexec);
    }
    forget(line);
}

long line_read(Line& line, std::uint8_t* buf, std::size_t n) {
    if (!line_is_open(line) || line.hung) return -1;
    if (line.codec && n > 0 && line_held_count(line) > 0) return take_held(line, buf, n);
    for (;;) {
        ssize_t got = ::read(line.in_fd, buf, n);
        if (got > 0)
            return line.codec ? decode_received(line, buf, static_cast<std::size_t>(got)) : got;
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
    if (line.codec) return encoded_write(line, pieces, count);
    return raw_write(line, pieces, count);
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

int line_rows(const Line& line) {
    if (!line_is_open(line) || !isatty(line.in_fd)) return 0;
    winsize size{};
    if (ioctl(line.in_fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

bool preview_line(const std::string& value, LinePreview& out, std::string* error) {
    out = LinePreview{};
    Line probe;
    probe.name = value;
    int fd = -1;
    if (value == "stdio") {
        fd = STDIN_FILENO;
    } else if (value.rfind("fd:", 0) == 0) {
        if (!dos::parse_descriptor_number(std::string_view(value).substr(3), fd) ||
            fcntl(fd, F_GETFD) < 0)
            return fail(error, value + " is not an open descriptor");
    } else if (value.rfind("tcp:", 0) == 0) {
        std::string host, port;
        if (!split_tcp(value, host, port)) return fail(error, value + ": not tcp:HOST:PORT");
        out.kind = "a TCP connection to " + host + " port " + port + ", made as the call starts";
        probe.is_socket = true;
    } else {
        struct stat st {};
        if (::stat(value.c_str(), &st) != 0)
            return fail(error, value + ": " + std::strerror(errno));
        if (!S_ISCHR(st.st_mode)) return fail(error, value + ": not a device");
        out.kind = "the device " + value;
    }
    if (fd >= 0) {
        dos::LineKind kind = dos::descriptor_kind(fd);
        if (kind == dos::LineKind::none)
            return fail(error, value + ": not a terminal, socket or pipe");
        probe.in_fd = fd;
        probe.is_socket = kind == dos::LineKind::socket;
        out.kind = std::string(dos::line_kind_name(kind)) +
                   (value == "stdio" ? " (standard input and output)"
                                     : " (descriptor " + std::to_string(fd) + ")");
        if (kind == dos::LineKind::terminal) {
            winsize size{};
            if (ioctl(fd, TIOCGWINSZ, &size) == 0) out.rows = size.ws_row;
        }
    }
    const bool tcp_line = value.rfind("tcp:", 0) == 0 || (fd >= 0 && is_tcp_stream(fd));
    const char* t = std::getenv("DOOR_TELNET");
    const std::string telnet = t ? t : "";
    if (!read_settings(probe, error)) return false;
    out.telnet = telnet.empty() || telnet == "auto" ? tcp_line : probe.telnet;
    out.telnet_why =
        telnet.empty() || telnet == "auto"
            ? std::string("DOOR_TELNET auto: ") +
                  (tcp_line ? "the line is a TCP connection" : "the line is not a TCP connection")
            : "DOOR_TELNET=" + telnet;
    out.charset = probe.charset;
    const char* c = std::getenv("DOOR_CHARSET");
    out.charset_why = c && *c ? std::string("DOOR_CHARSET=") + c : "DOOR_CHARSET unset: cp437";
    return true;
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
    end_codec(line);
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
    // The child cannot speak telnet: it gets a socket pair the door relays.
    if (line.telnet && line.codec) return start_relay(line);
    set_nonblocking(line.in_fd, false);
    if (line.out_fd != line.in_fd) set_nonblocking(line.out_fd, false);
    // A copy without close-on-exec: the door's own descriptors stay close-on-exec.
    return fcntl(line.in_fd, F_DUPFD, 3);
}

namespace {

// Reads and drops what the line brings until it has been quiet for kSettleQuietMillis
// (at most kSettleMillis in all): the receiver's last bytes may still be on their way
// when the sender has ended (lrzsz's rz sends the end of its last header as it exits).
void discard_waiting_input(Line& line) {
    if (isatty(line.in_fd)) tcflush(line.in_fd, TCIFLUSH);
    char scrap[4096];
    for (int waited = 0; waited < kSettleMillis; waited += kSettleQuietMillis) {
        pollfd p{line.in_fd, POLLIN, 0};
        int r = ::poll(&p, 1, kSettleQuietMillis);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & POLLIN) == 0) return;
        ssize_t n = ::read(line.in_fd, scrap, sizeof scrap);
        if (n <= 0) return;  // the caller's side is gone: the line's own checks see it
    }
}

}  // namespace

void line_reclaim_from_child(Line& line) {
    if (line.codec && line.codec->relay.joinable()) {
        stop_relay(line);
        return;  // the line itself stayed the door's, non-blocking and raw
    }
    if (!line_is_open(line)) return;
    set_nonblocking(line.in_fd, true);
    if (line.out_fd != line.in_fd) set_nonblocking(line.out_fd, true);
    // What the caller's side sent that the transfer program never read is the tail of
    // its protocol (a Zmodem receiver's last header, with bytes above 127), never keys
    // for the door: left in place it would be the start of the next answer.
    discard_waiting_input(line);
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
