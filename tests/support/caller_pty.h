// The caller's side of the line: starts a program with a pty slave as its COM port
// (DOOR_COMn names it) and plays the caller on the master side. Everything the program
// sends is kept raw and rendered by an independent terminal emulator (libvterm, 80x25,
// CP437 shown as Unicode), so tests read the caller's screen as the caller would see it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/caller_screen.h"
#include "tests/support/child_process.h"

namespace qtest {

class CallerPty {
  public:
    CallerPty();
    ~CallerPty();  // ends the program (and its process group) if it still runs
    CallerPty(const CallerPty&) = delete;
    CallerPty& operator=(const CallerPty&) = delete;

    // Starts argv[0] with argv in cwd. The child's environment is this process's plus
    // DOOR_COM<port>=<slave path> and DOOR_CONSOLE=none, then env (which may override; a
    // value "@slave" stands for the slave's path).
    // The child's stdin is /dev/null; its stdout and stderr go to console_output().
    void start(const std::vector<std::string>& argv, const std::string& cwd,
               const EnvList& env = {}, int port = 1);
    // Before start: the program runs inside the caller's own terminal session, as a
    // "standard I/O" door does: the slave is its controlling terminal and its stdin and
    // stdout (stderr still goes to console_output()), and DOOR_CONSOLE is not set.
    void run_in_caller_session() { in_session_ = true; }

    const std::string& slave_path() const { return slave_path_; }
    pid_t pid() const { return child_.pid(); }

    // Bytes from the caller to the program.
    void send(std::string_view bytes);

    // Waits until text (UTF-8) is on the caller's screen; false on time-out.
    bool wait_for(std::string_view text, int timeout_ms = 10000);
    // Waits until bytes appear in what the program sent since start (or clear_raw).
    bool wait_for_output(std::string_view bytes, int timeout_ms = 10000);

    std::string screen() const;    // 25 rows joined by '\n', each right-trimmed
    std::string row(int r) const;  // 0-based, right-trimmed
    ScreenCell cell(int r, int c) const;
    std::pair<int, int> cursor() const;  // (row, column), 0-based
    std::string raw() const;             // every byte received (CP437) since start/clear
    void clear_raw();

    // Carrier loss: closes the caller's side of the line.
    void hang_up();
    bool line_open() const { return master_ >= 0; }

    // Waits for the program to end; its exit code, 128+signal, or -1 on time-out (the
    // program is then killed).
    int wait_exit(int timeout_ms = 20000);
    bool running();
    int exit_code() const { return child_.exit_code(); }

    // Runs a program on the caller's side with its stdin and stdout on the line (e.g.
    // lrzsz's rz) while the screen reader pauses; returns its exit code, or -1 when it
    // had to be killed after timeout_ms.
    int run_on_line(const std::vector<std::string>& argv, const std::string& cwd,
                    int timeout_ms = 60000);

    // What the program wrote to its stdout and stderr (for failure messages).
    std::string console_output() const;

  private:
    int relay_until_exit(pid_t child, int peer, int timeout_ms);

    bool in_session_ = false;
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    OutputLog log_;
    Child child_;
    CallerScreen screen_;
    LineReader reader_{screen_};
};

// Runs argv to its end with stdin from /dev/null, capturing stdout and stderr; returns
// the exit code (-1 on time-out). For short commands such as `unzip -t`.
int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                std::string* output = nullptr, int timeout_ms = 30000, const EnvList& env = {});

}  // namespace qtest
