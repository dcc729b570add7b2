// The terminal presenter on a real pty, its output rendered by an independent terminal
// emulator (libvterm): glyphs, colours, cursor, the diff, small terminals, hand-back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <string>

#include "platform/video/presenter.h"
#include "platform/video/screen.h"
#include "tests/support/cp437.h"

namespace {

using video::TextScreen;

class Terminal {
  public:
    Terminal(int rows, int cols) : rows_(rows), cols_(cols) {
        struct winsize ws {};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        vs_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(vs_, 1);
    }
    ~Terminal() {
        video::presenter_close();
        vterm_free(vt_);
        close(master_);
        close(slave_);
    }
    int slave() const { return slave_; }

    // Feeds the emulator with what the presenter wrote; returns the byte count.
    std::size_t drain(int quiet_ms = 150) {
        std::size_t total = 0;
        char buf[8192];
        for (;;) {
            struct pollfd p {
                master_, POLLIN, 0
            };
            if (poll(&p, 1, quiet_ms) <= 0) return total;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return total;
            total += static_cast<std::size_t>(n);
            vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
        }
    }

    std::string row(int r) const {
        std::string out;
        for (int c = 0; c < cols_; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(vs_, VTermPos{r, c}, &cell);
            out += cell.chars[0] ? qtest::utf8_of(cell.chars[0]) : " ";
        }
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }
    VTermScreenCell cell(int r, int c) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vs_, VTermPos{r, c}, &cell);
        return cell;
    }
    std::pair<int, int> cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.row, pos.col};
    }

  private:
    int rows_, cols_;
    int master_ = -1, slave_ = -1;
    VTerm* vt_ = nullptr;
    VTermScreen* vs_ = nullptr;
};

void put_text(TextScreen& s, int row, int col, const std::string& cp437, std::uint8_t attr) {
    for (std::size_t i = 0; i < cp437.size(); ++i)
        video::put_cell(row, col + static_cast<int>(i), static_cast<std::uint8_t>(cp437[i]), attr,
                        s);
}

int colour(const VTermColor& c) {
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

TEST(Presenter, ShowsGlyphsColoursAndCursor) {
    Terminal t(25, 80);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    TextScreen s;
    put_text(s, 0, 0, "\xB0\xB1\xB2 \xAF \xC9\xCD\xBB \x01", 0x07);
    put_text(s, 2, 5, "Yellow", 0x1E);
    put_text(s, 3, 0, "Blink", 0x84);
    put_text(s, 24, 70, "STATUS", 0x70);
    video::set_cursor(10, 33, s);
    video::presenter_show(s);
    t.drain();
    EXPECT_EQ(t.row(0), "\u2591\u2592\u2593 \u00BB \u2554\u2550\u2557 \u263A");
    EXPECT_EQ(t.row(2), "     Yellow");
    EXPECT_EQ(t.row(24), std::string(70, ' ') + "STATUS");
    struct Expect {
        int row, col, fg, bg;
        bool blink;
    };
    for (auto e : {Expect{2, 5, 11, 4, false},    // bright yellow (brown + intensity) on blue
                   Expect{3, 0, 1, 0, true},      // blinking red
                   Expect{24, 70, 0, 7, false},   // black on light grey
                   Expect{0, 0, 7, 0, false}}) {  // light grey on black, explicitly
        auto c = t.cell(e.row, e.col);
        EXPECT_EQ(colour(c.fg), e.fg) << e.row << "," << e.col;
        EXPECT_EQ(colour(c.bg), e.bg) << e.row << "," << e.col;
        EXPECT_EQ(bool(c.attrs.blink), e.blink) << e.row << "," << e.col;
    }
    EXPECT_EQ(t.cursor(), (std::pair<int, int>{10, 33}));
}

TEST(Presenter, WritesOnlyTheChanges) {
    Terminal t(25, 80);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    TextScreen s;
    for (int r = 0; r < 25; ++r)
        put_text(s, r, 0, std::string(80, static_cast<char>('a' + r % 26)), 0x1F);
    video::presenter_show(s);
    std::size_t full = t.drain();
    EXPECT_GT(full, 2000u);
    video::presenter_show(s);
    EXPECT_EQ(t.drain(), 0u);  // nothing changed, nothing written
    video::put_cell(12, 40, 'Q', 0x4F, s);
    video::presenter_show(s);
    std::size_t one = t.drain();
    EXPECT_GT(one, 0u);
    EXPECT_LT(one, 60u);
    EXPECT_EQ(t.row(12).substr(39, 3), "mQm");
    EXPECT_EQ(t.row(13), std::string(80, 'n'));
}

TEST(Presenter, SmallTerminalShowsWhatFitsAndANote) {
    Terminal t(20, 60);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    TextScreen s;
    for (int r = 0; r < 25; ++r)
        put_text(s, r, 0, "row" + std::to_string(r) + std::string(76, '.') + "|", 0x07);
    video::presenter_show(s);
    t.drain();
    EXPECT_EQ(t.row(0), "row0" + std::string(56, '.'));
    EXPECT_EQ(t.row(18).substr(0, 5), "row18");
    EXPECT_NE(t.row(19).find("smaller than the door's 80x25 screen"), std::string::npos);
    EXPECT_EQ(t.row(19).size(), 59u);
}

TEST(Presenter, LargerTerminalShowsTheScreenTopLeft) {
    Terminal t(40, 120);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    TextScreen s;
    put_text(s, 0, 0, "top left", 0x07);
    put_text(s, 24, 0, std::string(79, '-') + "|", 0x07);
    video::presenter_show(s);
    t.drain();
    EXPECT_EQ(t.row(0), "top left");
    EXPECT_EQ(t.row(24), std::string(79, '-') + "|");
    for (int r : {25, 30, 39}) EXPECT_EQ(t.row(r), "") << r;
    EXPECT_EQ(t.row(5).find("smaller"), std::string::npos);
}

TEST(Presenter, SuspendHandsTheTerminalBackAndResumeRedraws) {
    Terminal t(25, 80);
    struct termios before {};
    tcgetattr(t.slave(), &before);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    struct termios raw {};
    tcgetattr(t.slave(), &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    TextScreen s;
    put_text(s, 5, 0, "before the shell", 0x07);
    video::presenter_show(s);
    t.drain();

    video::presenter_suspend();
    struct termios shell {};
    tcgetattr(t.slave(), &shell);
    EXPECT_EQ(shell.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(video::presenter_active());
    video::presenter_show(s);  // ignored while suspended
    t.drain();
    const char scribble[] = "\x1b[2J\x1b[Hshell output";  // the child writes on the terminal
    ASSERT_EQ(write(t.slave(), scribble, sizeof scribble - 1), ssize_t(sizeof scribble - 1));
    t.drain();

    video::presenter_resume();
    video::presenter_show(s);
    t.drain();
    EXPECT_EQ(t.row(5), "before the shell");
    EXPECT_EQ(t.row(0), "");
    tcgetattr(t.slave(), &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
}

TEST(Presenter, RestoreTerminalPutsTheModesBack) {
    Terminal t(25, 80);
    struct termios before {};
    tcgetattr(t.slave(), &before);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    TextScreen s;
    video::presenter_show(s);
    t.drain();
    video::restore_terminal();  // as the fault path calls it
    struct termios after {};
    tcgetattr(t.slave(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_FALSE(video::presenter_active());
    video::restore_terminal();  // twice is harmless
    video::presenter_show(s);   // and so is a late show
}

TEST(Presenter, OpenFailsCleanlyOnAnUnknownTerminal) {
    Terminal t(25, 80);
    EXPECT_FALSE(video::presenter_open(t.slave(), t.slave(), "no-such-terminal-type"));
    EXPECT_FALSE(video::presenter_active());
}

}  // namespace
