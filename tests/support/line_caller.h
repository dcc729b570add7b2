// The caller's side of a line a BBS hands over in any of its ways: a pty whose slave is
// the door's standard input and output, a telnet socket (inherited by number, or as the
// standard input and output of an inetd-style service), a pair of pipes. The bytes the
// door sends are rendered by libvterm (80x25, CP437 as Unicode) after telnet commands
// (IAC ...) are taken out, so a test passes whether or not the door speaks telnet.
// Also the small launcher that starts a program with chosen descriptors, as a BBS does.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/caller_screen.h"
#include "tests/support/child_process.h"
#include "tests/support/telnet_caller.h"

namespace qtest {

class LineCaller {
  public:
    LineCaller();
    ~LineCaller();
    LineCaller(const LineCaller&) = delete;
    LineCaller& operator=(const LineCaller&) = delete;

    // Plays the caller on read_fd / write_fd (the same descriptor for a pty master or a
    // socket); takes ownership of both.
    void attach(int read_fd, int write_fd);

    void send(std::string_view bytes);
    bool wait_for(std::string_view text, int timeout_ms = 15000);  // on the screen
    std::string screen() const;  // 25 rows joined by '\n', each right-trimmed
    // Waits until bytes are among the data received since attach or clear_data.
    bool wait_for_data(std::string_view bytes, int timeout_ms = 15000);
    std::string data() const;  // the data bytes received (telnet commands removed)
    void clear_data();
    std::string telnet() const;  // the telnet commands received, as they came
    // Closes the caller's side: a hang-up.
    void hang_up();

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
    TelnetSplitter splitter_;
    std::string telnet_;
    CallerScreen screen_;
    LineReader reader_{screen_};
};

// A program started the way a BBS starts a door: its environment is this process's plus
// env, the descriptors in fds (others than 0, 1, 2 stay open in the child only when
// named here), a new session; with controlling_tty the child's fd 0 becomes its
// controlling terminal (a pty door). Descriptors 0, 1 and 2 not named go to /dev/null
// (0) and to a log (1, 2) that output() returns.
class Launched {
  public:
    Launched(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
             const std::vector<FdMap>& fds, bool controlling_tty = false);
    ~Launched();  // kills the program's process group if it still runs
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    int wait_exit(int timeout_ms = 30000);  // exit code, 128+signal, -1 on time-out
    std::string output() const;
    pid_t pid() const { return child_.pid(); }

  private:
    OutputLog log_;
    Child child_;
};

// A TCP listener on 127.0.0.1 (an ephemeral port), and a client connection to it.
int tcp_listen(int* port);
int tcp_connect(int port);
int tcp_accept(int listener, int timeout_ms = 10000);
// A loopback TCP connection: [0] the door's end, [1] the caller's.
void tcp_pair(int fds[2]);

}  // namespace qtest
