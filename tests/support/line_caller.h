// The caller's side of a line a BBS hands over in any of its ways: a pty whose slave is
// the door's standard input and output, a telnet socket (inherited by number, or as the
// standard input and output of an inetd-style service), a pair of pipes. The bytes the
// door sends are rendered by libvterm (80x25, CP437 as Unicode) after telnet commands
// (IAC ...) are taken out, so a test passes whether or not the door speaks telnet.
// Also the small launcher that starts a program with chosen descriptors, as a BBS does.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/caller_pty.h"

struct VTerm;
struct VTermScreen;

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
    void reader_loop();
    void feed(const char* data, std::size_t n);

    int read_fd_ = -1;
    int write_fd_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::string data_;
    std::string telnet_;
    int telnet_state_ = 0;
    VTerm* vt_ = nullptr;
    VTermScreen* vscreen_ = nullptr;
    std::thread reader_;
};

// How the launcher wires one descriptor of the child: child_fd becomes a copy of
// parent_fd.
struct FdMap {
    int child_fd;
    int parent_fd;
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
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
    std::string log_path_;
};

// A TCP listener on 127.0.0.1 (an ephemeral port), and a client connection to it.
int tcp_listen(int* port);
int tcp_connect(int port);
int tcp_accept(int listener, int timeout_ms = 10000);

}  // namespace qtest
