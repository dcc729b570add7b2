// In-process set-up for the caller I/O tests: DoorState started in a temporary
// directory, a headless local console, program ends caught as exceptions, and the
// caller's line as a real pty (the slave is COM1, the test plays the caller on the
// master side). Local keys go in through the console's key decoder or as BIOS pairs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/serial.h"
#include "doorkit/util/bytes.h"
#include "platform/dos/idle.h"
#include "platform/dos/system.h"
#include "platform/video/keyboard.h"
#include "platform/video/screen.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace iotest {

struct ProgramEnd {
    int code;
};
inline void throw_end(int code) {
    throw ProgramEnd{code};
}

inline std::int64_t now_ms() {
    return dos::monotonic_millis();
}

// The caller's side of a pty.
class CallerLine {
  public:
    CallerLine() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name) slave_ = name;
    }
    ~CallerLine() { hang_up(); }
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    const std::string& slave() const { return slave_; }

    void send(std::string_view bytes) {
        while (!bytes.empty() && master_ >= 0) {
            ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Takes what arrived within wait_ms into the received bytes.
    void pump(int wait_ms) {
        if (master_ < 0) return;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) return;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
    }
    // Waits until the received bytes contain text; false on time-out.
    bool wait_for(std::string_view text, int timeout_ms = 15000) {
        std::int64_t end = now_ms() + timeout_ms;
        while (got_.find(text) == std::string::npos) {
            if (now_ms() > end) return false;
            pump(20);
        }
        return true;
    }
    // Everything received until the line has been quiet for quiet_ms.
    const std::string& settle(int quiet_ms = 150) {
        for (;;) {
            std::size_t before = got_.size();
            pump(quiet_ms);
            if (got_.size() == before) return got_;
        }
    }
    const std::string& got() const { return got_; }
    void clear() { got_.clear(); }
    // Carrier loss: the caller's side closes.
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string slave_;
    std::string got_;
};

// The door's idle waits so far, counted by an idle hook (it runs on the door's thread).
inline std::atomic<int>& idle_waits() {
    static std::atomic<int> count{0};
    return count;
}
inline void count_idle_wait() {
    ++idle_waits();
}

// Moves the settable clock from another thread while the door waits in get_key. Made on
// the door's thread before the wait starts.
class ClockDriver {
  public:
    explicit ClockDriver(int hour = 10) : hour_(hour) {
        jump(0.5);
        dos::add_idle_hook(count_idle_wait);
        waits_at_start_ = idle_waits();
    }
    // Waits until the door has gone idle since the driver was made, so its wait took the
    // driver's first moment as its start; false after 15 s.
    bool wait_for_door() const {
        std::int64_t end = now_ms() + 15000;
        while (idle_waits() == waits_at_start_) {
            if (now_ms() > end) return false;
            ::poll(nullptr, 0, 1);
        }
        return true;
    }
    // Sets the clock to the base moment plus seconds.
    void jump(double seconds) {
        std::int64_t ms = static_cast<std::int64_t>(seconds * 1000);
        dos::set_test_clock({2026, 12, 22, hour_, static_cast<int>(ms / 60000),
                             static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000 / 10)});
    }

  private:
    int hour_;
    int waits_at_start_ = 0;
};

// Runs work on a helper thread (the caller's or the clock's side) and joins it. The
// door's step between the two, and the helper's work, have a minute to be over.
class Helper {
  public:
    template <typename F>
    explicit Helper(F work) : thread_(work) {}
    ~Helper() { join(); }
    // Before the test reads what the helper wrote.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    qtest::Deadline deadline_{"a door step with its helper thread", 60};
    std::thread thread_;
};

// The local screen as 25 lines of text, joined by '\n', right-trimmed.
inline std::string local_screen() {
    std::string out;
    for (int r = 0; r < video::kRows; ++r) {
        std::string row;
        for (int c = 0; c < video::kColumns; ++c)
            row.push_back(static_cast<char>(video::cell_at(r, c).ch));
        while (!row.empty() && row.back() == ' ') row.pop_back();
        out += row + "\n";
    }
    return out;
}
inline std::string local_row(int r) {  // 1-based, right-trimmed
    std::string row;
    for (int c = 0; c < video::kColumns; ++c)
        row.push_back(static_cast<char>(video::cell_at(r - 1, c).ch));
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

class IoTest : public ::testing::Test {
  protected:
    qtest::TempDir dir;
    std::string old_cwd;
    CallerLine line;
    bool port_open = false;
    std::optional<qtest::Deadline> deadline;

    void SetUp() override {
        deadline.emplace("the whole test", 120);
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        setenv("DOOR_CONSOLE", "none", 1);
        dos::set_terminate_interceptor(throw_end);
        init_local_console();
        video::clear_keys();
        video::reset_screen();
        std::vector<const char*> argv{"quorval", "NONE", dir.path().c_str()};
        init_door_state(static_cast<int>(argv.size()), argv.data());
        door.local_connection = true;
        // A caller logged on at 10:00 with an hour, the clock at 10:00.
        dos::set_test_clock({2026, 12, 22, 10, 0, 0, 50});
        set_int16(door.pcb_sys.raw, pcbsys::logon_minute, 600);
        set_int16(door.pcb_sys.raw, pcbsys::time_allowed, 60);
        set_int16(door.pcb_sys.raw, pcbsys::earlier_use, 0);
        set_int16(door.pcb_sys.raw, pcbsys::conference_add, 0);
        set_int16(door.pcb_sys.raw, pcbsys::credit_minutes, 0);
        door.last_tick = 36000;
        door.last_warned_minutes = 60;
        init_serial_queues();
    }
    void TearDown() override {
        if (port_open) close_port();
        door.input_file_active = false;
        dos::set_terminate_interceptor(nullptr);
        dos::clear_test_clock();
        video::clear_keys();
        if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd;
        deadline.reset();
    }

    // A remote caller on the pty, through the interrupt driver (or the BIOS driver).
    void remote(bool bios_driver = false) {
        ASSERT_FALSE(line.slave().empty());
        setenv("DOOR_COM1", line.slave().c_str(), 1);
        door.local_connection = false;
        door.use_bios_driver = bios_driver;
        door.com_port = 0;
        open_port();
        port_open = true;
    }
    // What the caller received from now on, after the door's queue has drained.
    const std::string& caller_after_drain() {
        drain_output();
        return line.settle();
    }
    static void local_keys(std::string_view bytes) { push_local_keys(bytes); }
    static void local_pair(std::uint8_t ch, std::uint8_t scan = 0) { video::push_key({ch, scan}); }
};

}  // namespace iotest
