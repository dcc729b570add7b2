// The terminal presenter on a real pty, its output rendered by an independent terminal
// emulator (libvterm): glyphs, colours, cursor, the diff, small terminals, hand-back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/video/presenter.h"
#include "platform/video/screen.h"
#include "tests/support/cp437.h"

namespace {

using video::TextScreen;

// A pty pair with an emulator behind it: the presenter is given the slave end, and drain() carries
// its output from the master end into libvterm. The row, cell and cursor queries therefore show
// only what has been drained so far, so each test drains after a show and before it looks.
class Terminal {
  public:
    // The window size is set as the pty is created, before a presenter opens on it, and the
    // emulator gets the same size so that both agree on where lines end. UTF-8 mode is needed
    // because the line-drawing glyphs arrive as multi-byte sequences.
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
    // The presenter is closed first, while the descriptors it was opened on still exist. This also
    // covers a test that an ASSERT ends early, so the next test does not find a presenter still
    // open.
    ~Terminal() {
        video::presenter_close();
        vterm_free(vt_);
        close(master_);
        close(slave_);
    }
    int slave() const { return slave_; }

    // Feeds the emulator with what the presenter wrote; returns the byte count.
    std::size_t drain(int quiet_ms = 150) {
        // Reads until the line has been silent for quiet_ms; each chunk starts the wait anew. A
        // return of 0 therefore means that nothing arrived during one whole quiet period.
        std::size_t total = 0;
        char buf[8192];
        for (;;) {
            struct pollfd p {
                master_, POLLIN, 0
            };
            // A timeout (0) and a poll error (negative) both end the drain with the bytes counted
            // so far.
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
            // An unwritten cell has code point 0 and counts as a blank, so written and unwritten
            // blanks compare alike.
            out += cell.chars[0] ? qtest::utf8_of(cell.chars[0]) : " ";
        }
        // Trailing blanks are cut. On an all-blank row find_last_not_of gives npos, and npos + 1
        // wraps to 0, so the result is the empty string.
        return out.substr(0, out.find_last_not_of(' ') + 1);
    }
    VTermScreenCell cell(int r, int c) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vs_, VTermPos{r, c}, &cell);
        return cell;
    }
    // Zero-based row and column, taken from the emulator's state layer, which tracks the cursor
    // apart from the cell contents.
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

// Each CP437 byte takes one cell, all with the same attribute. The cast to an unsigned byte keeps
// values such as 0xC9 from turning negative where char is signed. Text that runs past column 79 is
// not wrapped; put_cell ignores it.
void put_text(TextScreen& s, int row, int col, const std::string& cp437, std::uint8_t attr) {
    for (std::size_t i = 0; i < cp437.size(); ++i)
        video::put_cell(row, col + static_cast<int>(i), static_cast<std::uint8_t>(cp437[i]), attr,
                        s);
}

// Gives the palette number, or -1 for a colour held as RGB, which can then never match an expected
// number.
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
    // The PC and the terminal number their colours differently, with red and blue swapped.
    // Attribute 0x1E has foreground 14, which is brown 6 plus 8 and becomes 3 + 8 = 11, and
    // background 1 (blue), which becomes 4. In 0x84 the top bit means blink, leaving red 4, which
    // becomes 1, on black.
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
    // Every row has its own letter, 'a' to 'y', so a row drawn in the wrong place would show. Row
    // 12 is all 'm' and row 13 all 'n', which the checks at the end rely on.
    for (int r = 0; r < 25; ++r)
        put_text(s, r, 0, std::string(80, static_cast<char>('a' + r % 26)), 0x1F);
    video::presenter_show(s);
    std::size_t full = t.drain();
    // The screen has 25 * 80 = 2000 cells, so a first full drawing is expected to take more bytes
    // than that.
    EXPECT_GT(full, 2000u);
    video::presenter_show(s);
    EXPECT_EQ(t.drain(), 0u);  // nothing changed, nothing written
    video::put_cell(12, 40, 'Q', 0x4F, s);
    video::presenter_show(s);
    std::size_t one = t.drain();
    EXPECT_GT(one, 0u);
    // One changed cell needs a cursor move, its colours and the character. The limit of 60 lies
    // below the 80 characters of a row written out in full.
    EXPECT_LT(one, 60u);
    // Columns 39 to 41: the new cell and an untouched neighbour on either side.
    EXPECT_EQ(t.row(12).substr(39, 3), "mQm");
    EXPECT_EQ(t.row(13), std::string(80, 'n'));
}

// Every row is overfilled on purpose. "row24" and 76 dots already make 81 cells, so the bar lies
// off the screen and the visible row is "row24" and 75 dots. The label at the left tells which
// screen row a terminal row shows.
TextScreen numbered_rows() {
    TextScreen s;
    for (int r = 0; r < 25; ++r)
        put_text(s, r, 0, "row" + std::to_string(r) + std::string(76, '.') + "|", 0x07);
    return s;
}

// The common 80x24 default: the top row is left out, so the status rows (24 and 25) are
// the terminal's last two, and no note takes a row from them.
TEST(Presenter, TwentyFourRowsKeepTheStatusRows) {
    Terminal t(24, 80);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    TextScreen s = numbered_rows();
    put_text(s, 23, 0, " (2400) JOHN DOE", 0x70);
    video::set_cursor(22, 5, s);
    video::presenter_show(s);
    t.drain();
    // One row is missing, so terminal row r shows screen row r + 1. The dot in "row1." rules out
    // row10 to row19.
    EXPECT_EQ(t.row(0).substr(0, 5), "row1.");
    EXPECT_EQ(t.row(22).substr(0, 16), " (2400) JOHN DOE");
    EXPECT_EQ(t.row(23), "row24" + std::string(75, '.'));
    // The grey background of attribute 0x70 has to move up with the text, from screen row 23 to
    // terminal row 22.
    EXPECT_EQ(colour(t.cell(22, 1).bg), 7);
    EXPECT_EQ(t.cursor(), (std::pair<int, int>{21, 5})) << "the cursor moves up with its row";
    // A change lands one row up too, and the hidden top row never shows.
    video::put_cell(0, 0, 'X', 0x07, s);
    video::put_cell(12, 40, 'Q', 0x07, s);
    video::presenter_show(s);
    t.drain();
    EXPECT_EQ(t.row(11).substr(40, 1), "Q");
    EXPECT_EQ(t.row(0).substr(0, 5), "row1.");
}

// Narrower or lower: the bottom-left part that fits, with a note as wide as the terminal
// allows (one short of it), in the words that fit.
TEST(Presenter, SmallTerminalShowsTheBottomPartAndANoteThatFits) {
    // A note takes one terminal row and the rest shows the bottom of the 25 screen rows. With 20
    // rows, 19 are left, so the first one shown is 25 - 19 = 6; with 12 rows it is 25 - 11 = 14.
    // With 30 rows all 25 fit above the note, so the first is row 0 and only the width is cut.
    struct Case {
        int rows, cols;
        std::string first_row, note;
    } cases[] = {
        {20, 60, "row6", "Terminal 60x20 < 80x25: bottom-left part shown"},
        {24, 79, "row2", "Terminal 79x24 < 80x25: bottom-left part shown"},
        {25, 50, "row1.", "Terminal 50x25 < 80x25: bottom-left part shown"},
        {30, 70, "row0.", "Terminal 70x30 < 80x25: left part shown"},
        {10, 100, "row16",
         "Terminal 100x10 is smaller than the door's 80x25 screen; the bottom part is shown."},
        {12, 20, "row14", "20x12 < 80x25"},
        {12, 8, "row14", "8x12 <"},
    };
    for (const Case& c : cases) {
        // The size is fixed when the pty is made, so each case needs a terminal of its own.
        Terminal t(c.rows, c.cols);
        ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
        TextScreen s = numbered_rows();
        video::presenter_show(s);
        t.drain();
        const std::string where = std::to_string(c.cols) + "x" + std::to_string(c.rows);
        EXPECT_EQ(t.row(0).substr(0, c.first_row.size()), c.first_row) << where;
        // The note is on the last terminal row, or straight below the screen's 25 rows when the
        // terminal is taller: for 30 rows that is min(29, 25) = 25.
        const int note_row = std::min(c.rows - 1, 25);
        EXPECT_EQ(t.row(note_row - 1).substr(0, std::min(c.cols, 5)),
                  std::string("row24").substr(0, std::min(c.cols, 5)))
            << where << ": the last status row just above the note";
        EXPECT_EQ(t.row(note_row).substr(0, c.note.size()), c.note) << where;
        // row() cuts trailing blanks, so a size below the width means that the last column stayed
        // empty. In the 8-column case the note may take 7 cells, which is why only "8x12 <" is
        // left of it.
        EXPECT_LT(t.row(note_row).size(), static_cast<std::size_t>(c.cols)) << where;
        // The Terminal destructor closes the presenter again, so a second close must do no harm.
        video::presenter_close();
    }
}

TEST(Presenter, LargerTerminalShowsTheScreenTopLeft) {
    Terminal t(40, 120);
    ASSERT_TRUE(video::presenter_open(t.slave(), t.slave(), "xterm-256color"));
    TextScreen s;
    put_text(s, 0, 0, "top left", 0x07);
    // The bar sits in column 79, so the check on row 24 proves that the right-hand and bottom
    // edges are both shown.
    put_text(s, 24, 0, std::string(79, '-') + "|", 0x07);
    video::presenter_show(s);
    t.drain();
    EXPECT_EQ(t.row(0), "top left");
    EXPECT_EQ(t.row(24), std::string(79, '-') + "|");
    // Row 25 is where a note would go on a tall terminal; here it must stay empty, as no part of
    // the screen is cut off.
    for (int r : {25, 30, 39}) EXPECT_EQ(t.row(r), "") << r;
    EXPECT_EQ(t.row(5).find("smaller"), std::string::npos);
}

TEST(Presenter, SuspendHandsTheTerminalBackAndResumeRedraws) {
    Terminal t(25, 80);
    // The modes from before the presenter opens are the reference for what the shell must get
    // back.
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
    // The output erases the emulator's display, so the text on row 5 can only return if it is
    // written again. sizeof counts the closing zero byte, hence the - 1 in the write.
    const char scribble[] = "\x1b[2J\x1b[Hshell output";  // the child writes on the terminal
    ASSERT_EQ(write(t.slave(), scribble, sizeof scribble - 1), ssize_t(sizeof scribble - 1));
    t.drain();

    video::presenter_resume();
    // The screen is unchanged since the last show, so a plain diff would find nothing to write.
    // Resuming must make this show redraw everything, which also wipes the shell's text from row
    // 0.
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
    // Input flags are compared as well as local ones, so the whole of both sets has to come back,
    // not just echo and line mode.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_FALSE(video::presenter_active());
    video::restore_terminal();  // twice is harmless
    video::presenter_show(s);   // and so is a late show
}

// A terminal type with no terminfo entry must make the open return false and leave the presenter
// inactive. The Terminal destructor then calls presenter_close with nothing open.
TEST(Presenter, OpenFailsCleanlyOnAnUnknownTerminal) {
    Terminal t(25, 80);
    EXPECT_FALSE(video::presenter_open(t.slave(), t.slave(), "no-such-terminal-type"));
    EXPECT_FALSE(video::presenter_active());
}

}  // namespace
