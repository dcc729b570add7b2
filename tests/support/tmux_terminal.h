// The sysop's terminal for tests: a private tmux server (its own socket per instance)
// running one program in an 80x25 pane. Keys go in with send-keys (tmux key names such
// as "F3", "S-F1", "M-b", "Home", "Enter"), the screen comes out with capture-pane.
// The pane stays after the program ends so its exit code can be read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/temp_dir.h"

namespace qtest {

class TmuxTerminal {
  public:
    TmuxTerminal();
    ~TmuxTerminal();  // kills the server and everything in it
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    // Runs command (a shell command line; quote arguments yourself) in cwd with env added.
    void start(const std::string& command, const std::string& cwd, const EnvList& env = {},
               int cols = 80, int rows = 25);

    void send_keys(const std::vector<std::string>& keys);
    void send_text(std::string_view literal);  // typed as is

    std::string capture() const;          // rows joined by '\n', right-trimmed
    std::string capture_escapes() const;  // with SGR sequences (capture-pane -e)
    std::string row(int r) const;         // 0-based
    bool wait_for(std::string_view text, int timeout_ms = 10000);
    std::pair<int, int> cursor() const;  // (row, column), 0-based

    bool exited() const;
    int exit_code() const;  // -1 while it runs
    int wait_exit(int timeout_ms = 20000);

    // Runs a tmux command against this server; returns its output.
    std::string tmux(const std::vector<std::string>& args) const;

    // A shell word quoted for the command line of start().
    static std::string quote(std::string_view word);

  private:
    std::string socket_;
    // The command's exit status, written by the pane's shell into a directory of this
    // instance's own: the shell may still write it after the server is killed, and a
    // file left under a reused name would make a later test's program look ended.
    TempDir status_dir_;
    std::string status_file_;
    bool started_ = false;
};

}  // namespace qtest
