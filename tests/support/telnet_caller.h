// A caller who comes in by telnet: the program gets one end of a loopback TCP connection
// as descriptor 3 (DOOR_COM1=fd:3) or as its standard input and output, and this side plays a
// scripted telnet client on the other end. What arrives is split as a client would: commands (IAC
// WILL ECHO, ...) are kept in order, IAC IAC becomes one 0xFF data byte, and the data is rendered
// by an independent terminal emulator (libvterm, 80x25), read as CP437 or as UTF-8.
// Also the telnet splitter itself, for the other callers that meet telnet on a line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/caller_screen.h"
#include "tests/support/child_process.h"

namespace qtest {

// What a telnet peer sends, split as a client reads it (RFC 854): IAC IAC is one 0xFF
// data byte, and each command (IAC verb, IAC verb option, IAC SB ... IAC SE) is taken
// out whole, also when it comes in pieces.
class TelnetSplitter {
  public:
    // Appends the data bytes to data and each command completed here to commands.
    void split(const char* p, std::size_t n, std::string& data, std::vector<std::string>& commands);

  private:
    enum class Rx { data, iac, option, sub, sub_iac } rx_ = Rx::data;
    std::string command_;
};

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
    pid_t pid() const { return child_.pid(); }

    void send(std::string_view bytes);  // raw bytes onto the connection
    // Bytes sent that still wait in the program's end of the connection (its receive
    // queue, from /proc/net/tcp); -1 when the connection is not found there.
    int unread_by_program() const;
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
    // Splits received bytes (with the lock held); the data goes to out, or to the
    // screen when out is null.
    void take(const char* p, std::size_t n, std::string* out);

    int sock_ = -1;
    OutputLog log_;
    Child child_;
    TelnetSplitter splitter_;
    std::string wire_;
    std::vector<std::string> commands_;  // all but subnegotiations
    CallerScreen screen_;
    LineReader reader_{screen_};
};

}  // namespace qtest
