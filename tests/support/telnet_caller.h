// A caller who comes in by telnet: the program gets one end of a loopback TCP connection
// as descriptor 3 (DOOR_COM1=fd:3) or as its standard input and output, and this side plays a
// scripted telnet client on the other end. What arrives is split as a client would: commands (IAC
// WILL ECHO, ...) are kept in order, IAC IAC becomes one 0xFF data byte, and the data is rendered
// by an independent terminal emulator (libvterm, 80x25), read as CP437 or as UTF-8.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"

struct VTerm;
struct VTermScreen;

namespace qtest {

class TelnetCaller {
  public:
    // utf8: the caller's terminal reads UTF-8 (else CP437 bytes, shown through the table).
    explicit TelnetCaller(bool utf8 = false);
    ~TelnetCaller();
    TelnetCaller(const TelnetCaller&) = delete;
    TelnetCaller& operator=(const TelnetCaller&) = delete;

    // on_stdio: the connection is the program's descriptors 0 and 1 (DOOR_COM1=stdio, as
    // an inetd-style service gives it) instead of descriptor 3.
    void start(const std::vector<std::string>& argv, const std::string& cwd,
               const EnvList& env = {}, bool on_stdio = false);
    pid_t pid() const { return pid_; }

    void send(std::string_view bytes);  // raw bytes onto the connection
    bool wait_for(std::string_view text, int timeout_ms = 10000);
    // Waits until a command (IAC verb option) has arrived `count` times in all.
    bool wait_for_command(std::uint8_t verb, std::uint8_t option, int count = 1,
                          int timeout_ms = 10000);
    int command_count(std::uint8_t verb, std::uint8_t option) const;
    std::vector<std::string> commands() const;  // each as its three bytes
    std::string wire() const;                   // every byte received, as received
    std::string data() const;                   // the data bytes, telnet undone
    std::string screen() const;
    std::string row(int r) const;
    std::string cell(int r, int c) const;  // the cell's text as UTF-8

    void hang_up();
    int wait_exit(int timeout_ms = 20000);
    std::string console_output() const;

    // Runs a program (lrzsz's rz) on the caller's side behind a relay that undoes telnet
    // toward it and doubles its 0xFF bytes toward the door, as a telnet client's
    // transfer does; its exit code, or -1 when it had to be killed.
    int run_on_line(const std::vector<std::string>& argv, const std::string& cwd,
                    int timeout_ms = 60000);

  private:
    void reader_loop();
    // Splits received bytes; data goes to out (and the screen when show).
    void take(const char* p, std::size_t n, std::string* out);
    static void vterm_answer(const char* s, std::size_t len, void* user);

    bool utf8_;
    int sock_ = -1;
    int wake_[2] = {-1, -1};
    pid_t pid_ = -1;
    int exit_code_ = -1;
    std::string log_path_;
    enum class Rx { data, iac, option, sub, sub_iac } rx_ = Rx::data;
    std::uint8_t verb_ = 0;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool pause_ = false;
    bool paused_ = false;
    std::string wire_;
    std::string data_;
    std::vector<std::string> commands_;
    VTerm* vt_ = nullptr;
    VTermScreen* vscreen_ = nullptr;
    std::thread reader_;
};

}  // namespace qtest
