// The status rows as the sysop sees them on a terminal (a pty read through libvterm)
// while the key wait sleeps: a sysop key's new rows are on the terminal before the
// door waits again; the clock turns at the new minute, not at the next periodic redraw;
// another view gives way to the normal one at the next periodic redraw.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "doorkit/io/command_input.h"
#include "doorkit/sysop/status_line.h"
#include "platform/video/console.h"
#include "tests/kit/io_test_env.h"
#include "tests/support/cp437.h"

namespace {

using iotest::IoTest;

// The sysop's terminal: a pty whose far end the test reads into libvterm.
class Terminal {
  public:
    Terminal() {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
        path_ = name;
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        vs_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(vs_, 1);
    }
    ~Terminal() { vterm_free(vt_); }
    const std::string& path() const { return path_; }
    void type(std::string_view bytes) {
        if (write(master_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            ADD_FAILURE() << "type";
    }
    // Takes in what the door drew until it has been quiet for 150 ms.
    void drain() {
        char buf[8192];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 150) <= 0) return;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return;
            vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
        }
    }
    std::string row(int r) const {  // 1-based, right-trimmed, UTF-8
        std::string out;
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vs_, VTermPos{r - 1, c}, &cell);
            out += cell.chars[0] ? qtest::utf8_of(cell.chars[0]) : " ";
        }
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }

  private:
    int master_ = -1, slave_ = -1;  // kept open for the whole program
    std::string path_;
    VTerm* vt_ = nullptr;
    VTermScreen* vs_ = nullptr;
};

Terminal* terminal = nullptr;

class StatusTerminal : public IoTest {
  protected:
    // The console opens once per program: here, on the pty, before the fixture's own
    // (headless) opening would. The idle waits are counted after the console's own
    // hook, which shows held-back changes, has run.
    static void SetUpTestSuite() {
        terminal = new Terminal;
        setenv("DOOR_CONSOLE", terminal->path().c_str(), 1);
        setenv("TERM", "xterm-256color", 1);
        init_local_console();
        dos::add_idle_hook(iotest::count_idle_wait);
    }
    void SetUp() override {
        IoTest::SetUp();
        ASSERT_TRUE(video::console_has_terminal());
        door.user_name = "SYSOP";
        door.baud_text = "Local";
        set_field(door.pcb_sys.raw, pcbsys::display, 2, "-1");
        set_field(door.pcb_sys.raw, pcbsys::sysop_flag, 1, " ");
        for (int f : {pcbsys::printer, pcbsys::page_bell, pcbsys::caller_alarm})
            set_field(door.pcb_sys.raw, f, 2, " 0");
    }
    // Waits until the door has gone into an idle wait since `since` waits; false after 15 s.
    static bool door_idle_after(int since) {
        std::int64_t end = iotest::now_ms() + 15000;
        while (iotest::idle_waits() <= since) {
            if (iotest::now_ms() > end) return false;
            ::poll(nullptr, 0, 1);
        }
        return true;
    }
};

// Each key's rows are on the terminal once the door waits again: the test looks while
// the door sleeps, so nothing drawn later can stand in for them.
TEST_F(StatusTerminal, SysopKeysShowTheirRowsBeforeTheDoorWaitsAgain) {
    open_status_line();
    struct Case {
        const char* what;
        std::string keys;
        int row;
        int column;  // where the expected text starts; 0: anywhere in the row
        std::string expected;
    } cases[] = {
        {"Home: help", "\x1b[H", 24, 1, "  Alt-  N=Next  X=Exit"},
        {"F3: printer", "\x1bOR", 25, 0, "(PA)"},  // the normal view again, alarm on
        {"F4: page bell", "\x1bOS", 25, 0, "(PBA)"},
        {"Alt-N: the sysop flag", "\x1bn", 24, 73, "N"},
        {"PgDn: caller", "\x1b[6~", 24, 0, "P/W: ************"},
    };
    set_field(door.pcb_sys.raw, pcbsys::caller_alarm, 2, "-1");
    door.product_name = "Quorval";
    std::vector<std::string> seen;
    std::uint8_t key = 0;
    const int waits_before = iotest::idle_waits();
    {
        iotest::Helper sysop([&] {
            if (!door_idle_after(waits_before)) return;
            for (const Case& c : cases) {
                terminal->drain();
                int before = iotest::idle_waits();
                terminal->type(c.keys);
                if (!door_idle_after(before)) break;
                terminal->drain();
                seen.push_back(terminal->row(c.row));
            }
            terminal->type("q");
        });
        do key = get_key();
        while (key == key_none);
    }
    EXPECT_EQ(key, 'q');
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Case& c = cases[i];
        std::size_t at = seen[i].find(c.expected);
        if (c.column > 0)
            at = seen[i].compare(c.column - 1, c.expected.size(), c.expected) == 0
                     ? 0
                     : std::string::npos;
        EXPECT_NE(at, std::string::npos) << c.what << ": [" << seen[i] << "]";
    }
}

// The wait started at 10:00:59 with the clock on the status row. At 10:01:00 (second 1
// of waiting, no periodic redraw) the row shows the new minute; after PgDn the caller
// view stays until second 30 of the next wait brings the normal view back.
TEST_F(StatusTerminal, ClockTurnsAtTheMinuteAndViewsGiveWayAtTheNextRedraw) {
    door.product_name = "Quorval";
    iotest::ClockDriver clock(10);
    auto at = [&](double seconds) { clock.jump(59 + seconds); };
    at(0);
    open_status_line();
    std::string first, turned, caller_view, after_29, after_30;
    {
        iotest::Helper sysop([&] {
            if (!clock.wait_for_door()) return;
            terminal->drain();
            first = terminal->row(24);
            int before = iotest::idle_waits();
            at(1.5);
            door_idle_after(before);
            terminal->drain();
            turned = terminal->row(24);
            before = iotest::idle_waits();
            terminal->type("\x1b[6~");  // PgDn
            door_idle_after(before);
            terminal->drain();
            caller_view = terminal->row(24);
            before = iotest::idle_waits();
            at(30.5);  // the key's wait began at second 1: this is its second 29
            door_idle_after(before);
            terminal->drain();
            after_29 = terminal->row(24);
            before = iotest::idle_waits();
            at(31.5);
            door_idle_after(before);
            terminal->drain();
            after_30 = terminal->row(24);
            terminal->type("q");
        });
        while (get_key() == key_none) {
        }
    }
    EXPECT_NE(first.find("10:00"), std::string::npos) << first;
    EXPECT_NE(turned.find("10:01"), std::string::npos) << turned;
    EXPECT_NE(caller_view.find("P/W:"), std::string::npos) << caller_view;
    EXPECT_NE(after_29.find("P/W:"), std::string::npos) << after_29;
    EXPECT_NE(after_30.find("(Local) SYSOP"), std::string::npos) << after_30;
}

}  // namespace
