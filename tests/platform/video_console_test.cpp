// The console wiring on a real terminal: DOOR_CONSOLE names a pty, keys typed there
// arrive as BIOS keys, the screen shows there (read back through libvterm), and the
// terminal is given back at the end or let go when it hangs up.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <string>

#include "platform/dos/exec.h"
#include "platform/dos/idle.h"
#include "platform/dos/system.h"
#include "platform/video/console.h"
#include "platform/video/screen.h"
#include "tests/support/cp437.h"
#include "tests/support/temp_dir.h"

namespace {

class PtyTerminal {
  public:
    PtyTerminal() {
        struct winsize ws {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
        path_ = name;
        tcgetattr(slave_, &initial_);
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        vs_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(vs_, 1);
    }
    ~PtyTerminal() {
        vterm_free(vt_);
        if (master_ >= 0) close(master_);
        close(slave_);
    }
    const std::string& path() const { return path_; }
    void type(std::string_view bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void drain() {
        char buf[8192];
        for (;;) {
            struct pollfd p {
                master_, POLLIN, 0
            };
            if (poll(&p, 1, 150) <= 0) return;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return;
            vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
            raw_.append(buf, static_cast<std::size_t>(n));
        }
    }
    const std::string& raw() const { return raw_; }
    void clear_raw() { raw_.clear(); }
    std::string row(int r) const {
        std::string out;
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vs_, VTermPos{r, c}, &cell);
            out += cell.chars[0] ? qtest::utf8_of(cell.chars[0]) : " ";
        }
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }
    struct termios modes() const {
        struct termios t {};
        tcgetattr(slave_, &t);
        return t;
    }
    const struct termios& initial() const { return initial_; }
    void hang_up() {
        close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::string raw_;
    struct termios initial_ {};
    VTerm* vt_ = nullptr;
    VTermScreen* vs_ = nullptr;
};

// Polls the console until a key waits (the escape time included); false after 10 s.
bool wait_key() {
    auto deadline = dos::monotonic_millis() + 10000;
    while (dos::monotonic_millis() < deadline) {
        if (video::console_key_waiting()) return true;
        struct timespec ts {
            0, 5 * 1000000L
        };
        nanosleep(&ts, nullptr);
    }
    return false;
}

// In a child process (the console opens once per process): when the sysop's terminal
// hangs up, the console lets it go and the idle wait blocks again instead of waking on
// a descriptor that stays readable.
TEST(Console, LetsGoOfATerminalThatHungUp) {
    PtyTerminal term;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        term.hang_up();  // the child's copy of the terminal's far end; the parent's decides
        setenv("DOOR_CONSOLE", term.path().c_str(), 1);
        setenv("TERM", "xterm-256color", 1);
        video::open_console();
        if (!video::console_has_terminal()) _exit(2);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        auto deadline = dos::monotonic_millis() + 10000;
        while (video::console_has_terminal() && dos::monotonic_millis() < deadline) {
            video::console_key_waiting();
            dos::idle_wait(20);
        }
        if (video::console_has_terminal()) _exit(4);
        auto before = dos::monotonic_millis();
        dos::idle_wait(300);
        _exit(dos::monotonic_millis() - before >= 250 ? 0 : 5);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    term.drain();
    term.hang_up();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(Console, RunsOnTheTerminalDoorConsoleNames) {
    PtyTerminal term;
    setenv("DOOR_CONSOLE", term.path().c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    video::open_console();
    ASSERT_TRUE(video::console_has_terminal());
    EXPECT_EQ(term.modes().c_lflag & (ICANON | ECHO), 0u);  // raw, no echo

    // Keys typed at the terminal: a function key, Ctrl-C, a lone ESC.
    term.type("\x1b[21~\x03");
    ASSERT_TRUE(wait_key());
    EXPECT_EQ(video::console_read_key(), (video::BiosKey{0, 0x44}));
    ASSERT_TRUE(wait_key());
    EXPECT_EQ(video::console_read_key(), (video::BiosKey{3, 0x2E}));
    term.type("\x1b");
    ASSERT_TRUE(wait_key());
    EXPECT_EQ(video::console_read_key(), (video::BiosKey{27, 0x01}));

    // Mirrored output rendered by the ANSI driver and shown on the terminal.
    video::console_ansi().feed("\x1b[2J\x1b[1;36mQuorval \xB2\xB2 store\x1b[0m\r\n");
    video::console_present(true);
    term.drain();
    EXPECT_EQ(term.row(0), "Quorval \u2593\u2593 store");

    // The sysop's shell gets the terminal in its normal modes, below the door's lines,
    // and the door takes it back and redraws.
    qtest::TempDir dir;
    dir.write("shell.sh",
              "#!/bin/sh\nif stty -a | grep -q -- -icanon; then echo CHILD-RAW; "
              "else echo CHILD-COOKED; fi\n");
    chmod(dir.file("shell.sh").c_str(), 0755);
    term.clear_raw();
    EXPECT_EQ(dos::exec_program(dir.file("shell.sh"), "", {.give_terminal = true}), 0);
    term.drain();
    auto lines_at = term.raw().find("Quorval \u2593\u2593 store\r");
    auto child_at = term.raw().find("CHILD-COOKED");
    EXPECT_NE(lines_at, std::string::npos) << testing::PrintToString(term.raw());
    ASSERT_NE(child_at, std::string::npos) << term.raw();
    EXPECT_LT(lines_at, child_at);
    EXPECT_EQ(term.modes().c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(term.row(0), "Quorval \u2593\u2593 store");

    video::close_console();
    EXPECT_FALSE(video::console_has_terminal());
    term.drain();  // curses left its screen; the door's last lines stay as plain text
    EXPECT_EQ(term.row(0), "Quorval \u2593\u2593 store");
    EXPECT_EQ(term.modes().c_lflag, term.initial().c_lflag);
    video::close_console();  // again: nothing happens
}

}  // namespace
