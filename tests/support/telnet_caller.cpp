/*
 * Runs a program on one end of a loopback TCP connection and plays a telnet caller on the other.
 * Received bytes pass through take, which keeps the raw stream, files the telnet commands and
 * hands the remaining data to the emulated screen, whose own answers go back over the socket.
 * start has to come first. run_on_line puts a second program on the caller's side for a while; the
 * reader is paused for that time, so that one party reads the socket. The screen's mutex also
 * guards the gathered bytes and commands.
 */
#include "tests/support/telnet_caller.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/line_caller.h"

namespace qtest {

namespace {

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// Blocks until all is sent or the connection fails, in which case the rest is dropped silently.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
// program.
void send_all(int fd, const char* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Waits up to 100 ms for room in the socket instead of spinning.
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, 100);
        } else {
            return;
        }
    }
}

}  // namespace

// A state machine over single bytes whose state outlives the call, so commands may be cut anywhere
// between reads. A, 255, 253, 1, B gives the data "AB" and one command of three bytes; if the read
// ends after 253, the next call completes it.
void TelnetSplitter::split(const char* p, std::size_t n, std::string& data,
                           std::vector<std::string>& commands) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(p[i]);
        const char c = static_cast<char>(b);
        switch (rx_) {
            case Rx::data:
                if (b == kIac) {
                    rx_ = Rx::iac;
                    command_.assign(1, c);
                } else {
                    data += c;
                }
                break;
            case Rx::iac:
                // A doubled 255 is one data byte of that value, not a command; what command_ holds
                // is overwritten when the next one starts.
                if (b == kIac) {
                    data += c;
                    rx_ = Rx::data;
                    break;
                }
                command_ += c;
                // 251 to 254 are followed by an option byte, and 250 opens a subnegotiation that
                // runs to IAC SE. With any other verb the command is complete at two bytes.
                rx_ = b >= kWill && b <= kDont ? Rx::option : b == kSb ? Rx::sub : Rx::data;
                if (rx_ == Rx::data) commands.push_back(command_);
                break;
            case Rx::option:  // the option of WILL, WONT, DO, DONT
                command_ += c;
                rx_ = Rx::data;
                commands.push_back(command_);
                break;
            case Rx::sub:  // inside SB ... IAC SE
                command_ += c;
                if (b == kIac) rx_ = Rx::sub_iac;
                break;
            case Rx::sub_iac:
                command_ += c;
                // Inside a subnegotiation, 255 followed by anything but SE does not end it, so an
                // escaped 255 stays in command_ as both its bytes.
                rx_ = b == kSe ? Rx::data : Rx::sub;
                if (rx_ == Rx::data) commands.push_back(command_);
                break;
        }
    }
}

TelnetCaller::TelnetCaller(bool utf8) : screen_(utf8) {
    // The emulated terminal's replies, such as cursor reports, go to the program as a real
    // caller's would; after hang_up they are dropped.
    screen_.answer_with([this](const char* s, std::size_t len) {
        if (sock_ >= 0) send_all(sock_, s, len);
    });
}

TelnetCaller::~TelnetCaller() {
    // The program is ended first, then the reader, and the socket is closed when nothing reads
    // from it any more.
    child_.kill();
    reader_.stop();
    if (sock_ >= 0) close(sock_);
}

void TelnetCaller::start(const std::vector<std::string>& argv, const std::string& cwd,
                         const EnvList& env, bool on_stdio) {
    int fds[2];
    tcp_pair(fds);
    sock_ = fds[1];
    SpawnOptions opt;
    opt.output = log_.create("quorval-telnet");
    // DOOR_COM1 must agree with the descriptor map below: descriptor 3, or 0 and 1 for stdio.
    opt.env = {{"DOOR_COM1", on_stdio ? "stdio" : "fd:3"}, {"DOOR_CONSOLE", "none"}};
    opt.env.insert(opt.env.end(), env.begin(), env.end());
    if (on_stdio)
        opt.fds = {{0, fds[0]}, {1, fds[0]}};
    else
        opt.fds = {{3, fds[0]}};
    child_.adopt(spawn(argv, cwd, opt));
    // The program now has its own copy. Were this one kept, the connection would stay open after
    // the program ends and the reader would see no end of file.
    close(fds[0]);
    close(opt.output);
    reader_.start([this] { return sock_; },
                  [this](const char* p, std::size_t n) { take(p, n, nullptr); });
}

// With out null the data goes to the screen; otherwise it is added to out and the screen does not
// show it. Threads besides the reader must hold the screen's mutex here, as run_on_line does.
void TelnetCaller::take(const char* p, std::size_t n, std::string* out) {
    wire_.append(p, n);
    std::string shown;
    std::vector<std::string> done;
    splitter_.split(p, n, shown, done);
    for (std::string& c : done)
        if (static_cast<std::uint8_t>(c[1]) != kSb) commands_.push_back(std::move(c));
    // Subnegotiations were left out of commands_ above, but wire_ still has them. Reading c[1]
    // there is in range because a finished command has at least two bytes.
    if (out)
        *out += shown;
    else
        screen_.feed(shown);
}

void TelnetCaller::send(std::string_view bytes) {
    if (sock_ >= 0) send_all(sock_, bytes.data(), bytes.size());
}

namespace {

// The port of an address of /proc/net/tcp ("0100007F:1F90").
int port_of(const std::string& address) {
    std::size_t colon = address.find(':');
    // The part after the colon is hexadecimal: 1F90 gives 8080.
    return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
}

}  // namespace

// Asks the kernel how many bytes wait in the program's receive queue, by finding the program's end
// of the connection in the TCP table. Gives -1 after a hang-up or when the connection is not
// listed.
int TelnetCaller::unread_by_program() const {
    sockaddr_in mine{}, theirs{};
    socklen_t len = sizeof mine;
    if (sock_ < 0 || getsockname(sock_, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return -1;
    len = sizeof theirs;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) return -1;
    // The program's end: its local port is this end's peer, its remote port this one.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (port_of(local) != ntohs(theirs.sin_port) || port_of(remote) != ntohs(mine.sin_port))
            continue;
        std::size_t colon = queues.find(':');  // transmit:receive, in hex
        if (colon == std::string::npos) return -1;
        // Queues of "00000000:0000000A" mean nothing left to transmit and 10 bytes not yet read.
        return std::stoi(queues.substr(colon + 1), nullptr, 16);
    }
    return -1;
}

bool TelnetCaller::wait_for(std::string_view text, int timeout_ms) {
    return screen_.wait_for(text, timeout_ms);
}

// Counts exact three-byte matches, so it suits verbs that carry an option. It takes the screen's
// mutex itself; do not call it with that held.
int TelnetCaller::command_count(std::uint8_t verb, std::uint8_t option) const {
    std::lock_guard<std::mutex> lock(screen_.mutex());
    const std::string want{static_cast<char>(kIac), static_cast<char>(verb),
                           static_cast<char>(option)};
    int n = 0;
    for (const auto& c : commands_) n += c == want;
    return n;
}

bool TelnetCaller::wait_for_command(std::uint8_t verb, std::uint8_t option, int count,
                                    int timeout_ms) {
    return screen_.wait_until([&] { return command_count(verb, option) >= count; }, timeout_ms);
}

std::vector<std::string> TelnetCaller::commands() const {
    std::lock_guard<std::mutex> lock(screen_.mutex());
    return commands_;
}

std::string TelnetCaller::wire() const {
    std::lock_guard<std::mutex> lock(screen_.mutex());
    return wire_;
}

std::string TelnetCaller::data() const {
    return screen_.raw();
}

std::string TelnetCaller::cell(int r, int c) const {
    return screen_.cell(r, c).text;
}

std::string TelnetCaller::row(int r) const {
    return screen_.row(r);
}

std::string TelnetCaller::screen() const {
    return screen_.screen();
}

// The socket is closed and marked -1 under one lock, then the reader is woken so that it asks for
// the descriptor again and finds it gone.
void TelnetCaller::hang_up() {
    std::lock_guard<std::mutex> lock(screen_.mutex());
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    reader_.wake();
}

int TelnetCaller::wait_exit(int timeout_ms) {
    return child_.wait_exit(timeout_ms);
}

std::string TelnetCaller::console_output() const {
    return log_.read();
}

// Relays between the new program and the line until the program exits, and returns its exit code,
// or -1 if it could not start or was killed at the time-out.
int TelnetCaller::run_on_line(const std::vector<std::string>& argv, const std::string& cwd,
                              int timeout_ms) {
    // Without the pause the reader would take part of the incoming bytes from sock_ and the
    // program would miss them.
    reader_.pause();
    int peer = -1;
    pid_t child = spawn_on_socket(argv, cwd, log_, &peer);
    if (child < 0) {
        reader_.resume();
        return -1;
    }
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
            kill_group(child);
            break;
        }
        pollfd fds[2] = {{sock_, POLLIN, 0}, {peer, POLLIN, 0}};
        // The short poll brings the loop back to check for exit and deadline even when both sides
        // are quiet.
        if (poll(fds, 2, 20) <= 0) continue;
        if (fds[1].revents & POLLIN) {
            ssize_t n = read(peer, buf, sizeof buf);
            if (n > 0) {
                std::string escaped;
                for (ssize_t i = 0; i < n; ++i) {
                    escaped += buf[i];
                    // A data byte 255 has to be doubled on a telnet line, or the far end would
                    // take it for a command: 41 FF 42 goes out as 41 FF FF 42.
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
                    // The lock covers take alone; the write to the program comes after it, so a
                    // slow program does not hold up threads that query the screen.
                    std::lock_guard<std::mutex> lock(screen_.mutex());
                    take(buf, static_cast<std::size_t>(n), &plain);
                }
                send_all(peer, plain.data(), plain.size());
            }
        }
    }
    close(peer);
    // The reader gets the socket back on this path too; each return after the pause has to resume
    // it, or the screen would stay frozen.
    reader_.resume();
    return code;
}

}  // namespace qtest
