/*
 * Plays the caller on the master side of a pty whose slave is the spawned program's line. Program
 * output goes from the master through the LineReader thread into the CallerScreen; input from send
 * and the emulator's own answers are written back to the master. The thread and hang_up share
 * master_ under the screen's mutex. For a file transfer the reader is parked first, so that the
 * relay alone reads the line, and is resumed afterwards.
 */
#include "tests/support/caller_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace qtest {

CallerPty::CallerPty() {
    // The terminal's answers (cursor position reports) go back down the line.
    screen_.answer_with([this](const char* s, std::size_t len) {
        // Runs inside feed, whose callers hold the screen's mutex, so hang_up cannot close the
        // master between this test and the write.
        if (master_ >= 0) {
            ssize_t ignored = write(master_, s, len);
            (void)ignored;
        }
    });
}

CallerPty::~CallerPty() {
    // The reader thread uses master_, so it is joined before the descriptors are closed.
    child_.kill();
    reader_.stop();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void CallerPty::start(const std::vector<std::string>& argv, const std::string& cwd,
                      const EnvList& env, int port) {
    winsize size{};  // a caller's terminal has the screen's size (the emulator's 80x25)
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, in_session_ ? &size : nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // A master inherited by the program would keep the line up after hang_up closes ours, so
    // neither end survives exec by itself.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios tio{};
    tcgetattr(slave_, &tio);
    // Raw mode turns off echo, line-end translation and signal characters, so bytes such as 0x03
    // and 0x0D cross unchanged.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    slave_path_ = ttyname(slave_);

    SpawnOptions opt;
    opt.output = log_.create("quorval-door");
    opt.env = {{"DOOR_COM" + std::to_string(port), slave_path_}, {"DOOR_CONSOLE", "none"}};
    for (const auto& e : env)
        opt.env.push_back({e.first, e.second == "@slave" ? slave_path_ : e.second});
    if (in_session_) {
        opt.fds = {{0, slave_}, {1, slave_}};
        opt.controlling_tty = true;
        opt.unset = {"DOOR_CONSOLE"};
    }
    child_.adopt(spawn(argv, cwd, opt));
    close(opt.output);
    // Started once master_ is valid; after hang_up the first lambda gives -1, which parks the
    // thread.
    reader_.start([this] { return master_; },
                  [this](const char* p, std::size_t n) { screen_.feed(std::string_view(p, n)); });
}

// A write may take only part: of 10 bytes with 4 taken, the next try starts at offset 4 with 6
// left. EAGAIN and EINTR are retried after 1 ms; any other failure drops the rest.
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
    return screen_.wait_for(text, timeout_ms);
}

bool CallerPty::wait_for_output(std::string_view bytes, int timeout_ms) {
    return screen_.wait_for_output(bytes, timeout_ms);
}

std::string CallerPty::screen() const {
    return screen_.screen();
}

std::string CallerPty::row(int r) const {
    return screen_.row(r);
}

ScreenCell CallerPty::cell(int r, int c) const {
    return screen_.cell(r, c);
}

std::pair<int, int> CallerPty::cursor() const {
    return screen_.cursor();
}

std::string CallerPty::raw() const {
    return screen_.raw();
}

void CallerPty::clear_raw() {
    screen_.clear_raw();
}

void CallerPty::hang_up() {
    // The reader looks up and reads master_ under this mutex, so it is not closed in mid-read. The
    // wake below ends a poll still waiting on the old descriptor.
    std::lock_guard<std::mutex> lock(screen_.mutex());
    if (master_ >= 0) close(master_);
    master_ = -1;
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
    reader_.wake();
}

int CallerPty::wait_exit(int timeout_ms) {
    return child_.wait_exit(timeout_ms);
}

bool CallerPty::running() {
    return child_.running();
}

int CallerPty::run_on_line(const std::vector<std::string>& argv, const std::string& cwd,
                           int timeout_ms) {
    reader_.pause();
    // The program talks through a socket pair relayed to the line, as a terminal
    // program's transfer would: it never sees (or changes the modes of) the pty itself.
    int peer = -1;
    pid_t child = spawn_on_socket(argv, cwd, log_, &peer);
    int code = child > 0 ? relay_until_exit(child, peer, timeout_ms) : -1;
    if (peer >= 0) close(peer);
    reader_.resume();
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
            // Output still queued in the socket reaches the line before the exit code is returned.
            while (peer_open) {
                ssize_t n = read(peer, buf, sizeof buf);
                if (n <= 0) break;
                send(std::string_view(buf, static_cast<std::size_t>(n)));
            }
            return decode_status(status);
        }
        if (now_ms() >= deadline) {
            kill_group(child);
            return -1;
        }
        // poll skips negative descriptors. Once the program has closed its socket both are -1, so
        // this is just a 20 ms pause between exit checks and the line's bytes stay unread.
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
                // With MSG_NOSIGNAL a closed socket gives an error here; SIGPIPE would by default
                // end the test process.
                ssize_t w =
                    ::send(peer, buf + done, static_cast<std::size_t>(n) - done, MSG_NOSIGNAL);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
            // What the program could no longer take is shown on the caller's screen.
            if (n > 0 && done < static_cast<std::size_t>(n)) {
                // feed needs the mutex held. With 100 bytes read and 60 sent, the last 40 land
                // here.
                std::lock_guard<std::mutex> lock(screen_.mutex());
                screen_.feed(std::string_view(buf + done, static_cast<std::size_t>(n) - done));
            }
        }
    }
}

std::string CallerPty::console_output() const {
    return log_.read();
}

int run_program(const std::vector<std::string>& argv, const std::string& cwd, std::string* output,
                int timeout_ms, const EnvList& env) {
    OutputLog log;
    SpawnOptions opt;
    opt.output = log.create("quorval-run");
    opt.env = env;
    opt.new_session = false;
    opt.search_path = true;
    pid_t child = spawn(argv, cwd, opt);
    close(opt.output);
    bool timed_out = false;
    int code = wait_child(child, timeout_ms, &timed_out);
    // Filled on a time-out too, so the partial output of a stuck command can be shown.
    if (output) *output = log.read();
    return timed_out ? -1 : code;
}

}  // namespace qtest
