/*
 * Drives a program inside a private tmux server by running the tmux client once for each action.
 * start() creates the session, then replaces its placeholder with the real command, which must
 * happen before keys are sent or the screen is read. Screen text is fetched anew at each call and
 * not cached, so the two waiting methods simply poll. The exit status takes another route: the
 * pane's shell writes it to a file, and exit_code() reads that file.
 */
#include "tests/support/tmux_terminal.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace qtest {

namespace {

std::atomic<int> next_instance{0};

}  // namespace

// The process id keeps test programs running side by side apart, the counter the instances within
// one: qtest-4242-0, then qtest-4242-1.
TmuxTerminal::TmuxTerminal()
    : socket_("qtest-" + std::to_string(getpid()) + "-" + std::to_string(next_instance++)) {}

TmuxTerminal::~TmuxTerminal() {
    if (started_) tmux({"kill-server"});
}

std::string TmuxTerminal::tmux(const std::vector<std::string>& args) const {
    // An empty configuration, so the user's own tmux settings cannot change what a test sees.
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    run_program(argv, "/", &out, 20000);
    return out;
}

std::string TmuxTerminal::quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the quote closes, an escaped one follows
        // and it opens again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void TmuxTerminal::start(const std::string& command, const std::string& cwd, const EnvList& env,
                         int cols, int rows) {
    // A placeholder first, so remain-on-exit is set before the real program can end.
    tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows),
          "sleep 100000"});
    started_ = true;
    tmux({"set-option", "-g", "remain-on-exit", "on"});
    tmux({"set-option", "-g", "status", "off"});
    std::vector<std::string> respawn = {"respawn-pane", "-k", "-t", "t", "-c", cwd};
    for (const auto& [k, v] : env) {
        respawn.push_back("-e");
        respawn.push_back(k + "=" + v);
    }
    // tmux does not always learn a dead pane's status, so the pane's shell writes it.
    status_file_ = status_dir_.file("status");
    // The rename makes the status appear whole: a poll finds either no file or the complete
    // number, not a file just created and still empty.
    respawn.push_back("trap 'echo $? > " + status_file_ + ".part; mv " + status_file_ + ".part " +
                      status_file_ + "' EXIT\n" + command);
    tmux(respawn);
}

void TmuxTerminal::send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

void TmuxTerminal::send_text(std::string_view literal) {
    tmux({"send-keys", "-t", "t", "-l", std::string(literal)});
}

std::string TmuxTerminal::capture() const {
    std::istringstream in(tmux({"capture-pane", "-p", "-t", "t"}));
    std::string line, out;
    bool first = true;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

std::string TmuxTerminal::capture_escapes() const {
    return tmux({"capture-pane", "-p", "-e", "-t", "t"});
}

std::string TmuxTerminal::row(int r) const {
    std::istringstream in(capture());
    std::string line;
    for (int i = 0; i <= r; ++i)
        if (!std::getline(in, line)) return "";
    return line;
}

bool TmuxTerminal::wait_for(std::string_view text, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // The screen is looked at before the clock, so text already shown is found even with a
        // timeout of 0.
        if (capture().find(text) != std::string::npos) return true;
        if (now_ms() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::pair<int, int> TmuxTerminal::cursor() const {
    std::string out = tmux({"display-message", "-p", "-t", "t", "#{cursor_y},#{cursor_x}"});
    int r = 0, c = 0;
    if (std::sscanf(out.c_str(), "%d,%d", &r, &c) != 2) return {-1, -1};
    return {r, c};
}

bool TmuxTerminal::exited() const {
    return exit_code() >= 0;
}

int TmuxTerminal::exit_code() const {
    std::string text = read_file(status_file_);
    // No file yet reads as empty text, which means still running; a file holding 3 and a newline
    // gives 3.
    if (text.empty()) return -1;
    return std::atoi(text.c_str());
}

int TmuxTerminal::wait_exit(int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    while (now_ms() < deadline) {
        int code = exit_code();
        if (code >= 0) return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

}  // namespace qtest
