// The scripted terminal's reader thread and its cursor column.
#include "tests/support/scripted_terminal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qtest {

// thread_ is declared last in the class, so the members run() uses are initialised before the
// thread starts. Keep it last.
ScriptedTerminal::ScriptedTerminal(int fd, Terminal kind, std::string first)
    : fd_(fd), kind_(kind), first_(std::move(first)), thread_([this] { run(); }) {}

// run() looks at stop_ at least after each 20 ms poll, so the join is short. After hang_up the
// thread is already joined and joinable() is false.
ScriptedTerminal::~ScriptedTerminal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ScriptedTerminal::hang_up() {
    ::shutdown(fd_, SHUT_RDWR);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedTerminal::received() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
}

// Searches everything received since the start, so bytes that came before the call count too. With
// a timeout of 0 it returns false without looking.
bool ScriptedTerminal::wait_for(std::string_view bytes, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (received().find(bytes) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ScriptedTerminal::send(std::string_view bytes) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)n;
}

void ScriptedTerminal::run() {
    if (!first_.empty()) send(first_);
    std::string pending;
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return;
        {
            // The lock covers got_, which the test's thread reads; pending and column_ belong to
            // the reader thread alone and need none.
            std::lock_guard<std::mutex> lock(mu_);
            got_.append(buf, static_cast<std::size_t>(n));
        }
        pending.append(buf, static_cast<std::size_t>(n));
        take(pending);
    }
}

// Moves the cursor over what arrived; an incomplete command stays for the next read.
void ScriptedTerminal::take(std::string& pending) {
    std::size_t i = 0;
    while (i < pending.size()) {
        auto c = static_cast<unsigned char>(pending[i]);
        if (c == 255) {  // IAC verb option (the door sends no subnegotiation)
            // A command whose three bytes have not all arrived stays in pending until the next
            // read.
            if (i + 3 > pending.size()) break;
            i += 3;
        } else if (c == 0x1b) {
            // Finds the sequence's final byte by skipping parameters: for ESC [ 12;40H it is the
            // H, and column_ becomes 40. With no final byte yet, the sequence waits for more
            // input.
            std::size_t end = pending.find_first_not_of("[0123456789;?", i + 1);
            if (end == std::string::npos) break;
            const std::string seq = pending.substr(i, end + 1 - i);
            // The row in the answer is a fixed 7, as rows are not tracked; the column is the
            // counted one.
            if (seq == "\x1b[6n" && kind_ != Terminal::silent)
                send("\x1b[7;" + std::to_string(column_) + "R");
            if (pending[end] == 'H') {
                std::size_t semi = seq.find(';');
                column_ = semi == std::string::npos ? 1 : std::atoi(seq.c_str() + semi + 1);
            }
            i = end + 1;
        } else {
            if (c == '\r')
                column_ = 1;
            else if (c >= 0x20 && (kind_ != Terminal::utf8 || (c & 0xC0) != 0x80))
                ++column_;
            ++i;
        }
    }
    pending.erase(0, i);
}

}  // namespace qtest
