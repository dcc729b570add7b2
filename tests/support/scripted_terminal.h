// A caller's terminal as far as the door's questions go, on the caller's end of a
// connection: it answers each cursor position question (ESC [ 6 n) with the column its
// cursor is at, counting a UTF-8 character as one column (utf8) or every byte as one
// (cp437); a silent one answers nothing. Telnet commands are skipped; every byte that
// arrives is kept.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qtest {

enum class Terminal { utf8, cp437, silent };

class ScriptedTerminal {
  public:
    // first: bytes the caller sends at once (keys typed before anything arrives).
    ScriptedTerminal(int fd, Terminal kind, std::string first = "");
    ~ScriptedTerminal();
    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;

    std::string received();  // every byte, as it came
    // Waits until bytes are among what arrived; false on time-out.
    bool wait_for(std::string_view bytes, int timeout_ms = 15000);
    void send(std::string_view bytes);
    // The caller hangs up: the connection is shut down both ways and the reader ends.
    // The descriptor stays its owner's to close.
    void hang_up();

  private:
    void run();
    void take(std::string& pending);

    int fd_;
    Terminal kind_;
    std::string first_;
    int column_ = 1;
    std::mutex mu_;
    std::string got_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qtest
