// The local console: the BIOS writer with its window, the attributes, the two-step
// extended keys, the mirrored ANSI output kept above the status rows, and the sysop's
// lines on standard error when no one sees the screen.
#include "doorkit/io/local_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorkit/util/console_sink.h"
#include "platform/video/keyboard.h"
#include "platform/video/screen.h"

namespace {

// 1-based row text, right-trimmed.
std::string row_text(int row) {
    // The cells are indexed from 0, so row 1 reads cells[0].
    std::string out;
    for (const auto& c : video::screen.cells[row - 1]) out += static_cast<char>(c.ch);
    auto end = out.find_last_not_of(' ');
    // A blank row has no last non-space character and comes back as an empty string.
    return end == std::string::npos ? "" : out.substr(0, end + 1);
}

// The column comes first here, as in local_goto, but the cell array takes the row first:
// attr_at(80, 25) reads cells[24][79].
std::uint8_t attr_at(int column, int row) {
    return video::screen.cells[row - 1][column - 1].attr;
}

// The console is started once for the suite, and its screen, keys, window and attribute are
// global, so SetUp puts each of them back before every test.
class LocalConsole : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Set before the console starts, and with overwrite on, so a value from the developer's
        // own environment cannot win.
        setenv("DOOR_CONSOLE", "none", 1);
        init_local_console();
    }
    void SetUp() override {
        video::reset_screen();
        // This empties only the BIOS buffer. The scan code of a half-read extended key is held
        // outside it, so the loop below also reads until nothing is waiting.
        video::clear_keys();
        while (local_key_waiting()) read_local_key();
        // Undoes the 23-row window that draw_status_rows may have left from an earlier test.
        full_window();
        attribute_normal();
    }
    // Rows 24 and 25 as the status line draws them.
    void draw_status_rows() {
        // With the window ending at row 23, scrolling should leave the '=' rows alone, so any
        // damage to them shows in row_text.
        set_window_bottom(23);
        for (int row : {24, 25})
            for (int c = 0; c < 80; ++c) video::put_cell(row - 1, c, '=', 0x70);
    }
};

// The scroll pushes "top line" off row 1 and lifts "bottom line" from row 23 to 22. Its 11
// characters leave the cursor in column 12.
TEST_F(LocalConsole, LineFeedOnTheWindowBottomScrollsOnlyTheWindow) {
    draw_status_rows();
    local_goto(1, 1);
    console_write("top line");
    local_goto(1, 23);
    console_write("bottom line\n");
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(22), "bottom line");
    EXPECT_EQ(row_text(23), "");
    EXPECT_EQ(row_text(24), std::string(80, '='));
    EXPECT_EQ(row_text(25), std::string(80, '='));
    EXPECT_EQ(local_row(), 23);
    EXPECT_EQ(local_column(), 12);  // a line feed keeps the column
}

// A second scroll would carry the row of a's up to row 21, so finding it on 22 shows there was
// just one.
TEST_F(LocalConsole, EightyOneCharactersOnTheBottomRowWrapAndScrollOnce) {
    draw_status_rows();
    local_goto(1, 23);
    console_write(std::string(80, 'a') + "b");
    EXPECT_EQ(row_text(22), std::string(80, 'a'));
    EXPECT_EQ(row_text(23), "b");
    EXPECT_EQ(row_text(24), std::string(80, '='));
    EXPECT_EQ(local_row(), 23);
    EXPECT_EQ(local_column(), 2);
}

TEST_F(LocalConsole, CursorControls) {
    struct Case {
        const char* name;
        int column, row;
        std::string text;
        int want_column, want_row;
    };
    // A tab moves to the next column that is a multiple of 8, beyond the current one: 1 to 8, 8 to
    // 16, 12 to 16, 75 to 80.
    const Case cases[] = {
        {"backspace stops at column 1", 1, 5, "\b\b", 1, 5},
        {"backspace", 10, 5, "\b", 9, 5},
        {"carriage return", 40, 5, "\r", 1, 5},
        {"tab from column 1 goes to 8", 1, 5, "\t", 8, 5},
        {"tab from 8 goes to 16", 8, 5, "\t", 16, 5},
        {"tab from 12 goes to 16", 12, 5, "\t", 16, 5},
        {"tab near the end stays on the screen", 75, 5, "\t", 80, 5},
        {"line feed below the window stops at row 25", 7, 25, "\n\n", 7, 25},
        {"text advances", 3, 2, "abc", 6, 2},
    };
    for (const auto& c : cases) {
        local_goto(c.column, c.row);
        console_write(c.text);
        EXPECT_EQ(local_column(), c.want_column) << c.name;
        EXPECT_EQ(local_row(), c.want_row) << c.name;
    }
}

// The two letters must end up side by side, so the bell may not move the cursor either.
TEST_F(LocalConsole, BellIsNotDrawn) {
    local_goto(1, 1);
    console_write("a\ab");
    EXPECT_EQ(row_text(1), "ab");
}

TEST_F(LocalConsole, AttributesColourWhatIsWritten) {
    local_goto(1, 3);
    attribute_normal();
    console_write("n");
    attribute_reverse();
    console_write("r");
    attribute_blink();
    console_write("b");
    // The high digit is the background and the low digit the foreground. Blink is reverse with the
    // top bit set: 0x70 + 0x80 = 0xF0.
    EXPECT_EQ(attr_at(1, 3), 0x0F);
    EXPECT_EQ(attr_at(2, 3), 0x70);
    EXPECT_EQ(attr_at(3, 3), 0xF0);
}

// Clearing to the end of the line fills columns 3 to 80 and leaves the cursor in place, while
// clearing the screen also sends it home. The move to (10, 20) makes that homing visible.
TEST_F(LocalConsole, ClearsUseTheCurrentAttribute) {
    console_write("abcdef");
    local_goto(3, 1);
    attribute_reverse();
    local_clear_to_eol();
    EXPECT_EQ(row_text(1), "ab");
    EXPECT_EQ(attr_at(3, 1), 0x70);
    EXPECT_EQ(attr_at(80, 1), 0x70);
    EXPECT_EQ(local_column(), 3);
    local_goto(10, 20);
    attribute_normal();
    local_clear_screen();
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(attr_at(80, 25), 0x0F);
    EXPECT_EQ(local_column(), 1);
    EXPECT_EQ(local_row(), 1);
}

TEST_F(LocalConsole, GotoClampsAndCountsFromOne) {
    local_goto(0, 0);
    EXPECT_EQ(local_column(), 1);
    EXPECT_EQ(local_row(), 1);
    local_goto(99, 99);
    EXPECT_EQ(local_column(), 80);
    EXPECT_EQ(local_row(), 25);
    local_goto(5, 7);
    console_write("x");
    // Column 5, row 7 is cells[6][4], which ties the 1-based calls to the 0-based array.
    EXPECT_EQ(video::screen.cells[6][4].ch, 'x');
}

TEST_F(LocalConsole, FunctionKeyArrivesAsZeroThenScanCode) {
    EXPECT_FALSE(local_key_waiting());
    push_local_keys("\x1bOP");  // F1 as the terminal sends it
    EXPECT_TRUE(local_key_waiting());
    EXPECT_EQ(read_local_key(), 0);
    EXPECT_FALSE(video::key_available());  // the BIOS buffer is empty now...
    EXPECT_TRUE(local_key_waiting());      // ...but the scan code is still pending
    EXPECT_EQ(read_local_key(), 59);
    EXPECT_FALSE(local_key_waiting());
}

TEST_F(LocalConsole, OrdinaryKeysIncludingCtrlC) {
    // Four keys give five reads: Ctrl-C is plain byte 3, and the last sequence, Shift-F2, arrives
    // as 0 and then 0x55.
    push_local_keys("y\x03\r\x1b[1;2Q");
    const std::uint8_t expected[] = {'y', 3, 13, 0, 0x55};
    for (auto want : expected) {
        // An ASSERT, so a missing key ends the test before a read with nothing waiting.
        ASSERT_TRUE(local_key_waiting());
        EXPECT_EQ(read_local_key(), want);
    }
    EXPECT_FALSE(local_key_waiting());
}

// While the window ends at 23, a move to row 25 lands on row 23, and the clear-screen code spares
// the status rows. After full_window the same move reaches row 25.
TEST_F(LocalConsole, MirroredAnsiOutputStaysAboveTheStatusRows) {
    draw_status_rows();
    local_goto(1, 1);
    dos_stdout_write("\x1b[1;33mYellow\x1b[0m\r\n\x1b[25;1HLow\x1b[2J");
    dos_stdout_write("\x1b[25;1Hend");
    dos_stdout_flush();
    EXPECT_EQ(row_text(23), "end");
    EXPECT_EQ(row_text(24), std::string(80, '='));
    EXPECT_EQ(row_text(25), std::string(80, '='));
    full_window();
    dos_stdout_write("\x1b[25;1Hfull");
    EXPECT_EQ(row_text(25).substr(0, 4), "full");
}

TEST_F(LocalConsole, AnsiColoursAndTheBiosCursorAreShared) {
    local_goto(1, 2);
    dos_stdout_write("\x1b[1;33;44mY");
    // Bold yellow is 0xE and blue background is 1, giving 0x1E. The BIOS writer keeps its own
    // attribute, so the next letter is 0x0F again.
    EXPECT_EQ(attr_at(1, 2), 0x1E);
    EXPECT_EQ(local_column(), 2);  // one cursor for both routes
    console_write("b");
    EXPECT_EQ(attr_at(2, 2), 0x0F);
    dos_stdout_write("\x1b[0m");
}

// What reaches descriptor 2 while f runs.
template <typename F>
std::string standard_error_of(F f) {
    // Redirecting the descriptor itself catches output however it is written. f must return
    // normally, since descriptor 2 is put back only by the statements after it.
    std::FILE* capture = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    f();
    dup2(saved, 2);
    close(saved);
    std::string out;
    // The duplicated descriptor shares its file position with capture, so reading would otherwise
    // start at the end.
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) out += static_cast<char>(c);
    std::fclose(capture);
    return out;
}

// Headless (DOOR_CONSOLE=none): the kit utilities' error lines and the sysop's notes
// reach standard error, DOS line ends taken out; the screen's other writes do not.
TEST_F(LocalConsole, SysopLinesReachStandardErrorWithoutAScreen) {
    // The expected text below holds only while no screen is shown.
    ASSERT_FALSE(local_screen_shown());
    std::string err = standard_error_of([] {
        util_console_write(" DOS error [x] on file [y] \r\n");
        sysop_note("quorval: a note");
        console_write("a status row");
    });
    // The text given to console_write must be absent, and the note gains a line end it was not
    // given.
    EXPECT_EQ(err, " DOS error [x] on file [y] \nquorval: a note\n");
    // While start-up copies the screen's lines there, a utility line comes once.
    err = standard_error_of([] {
        // Both the copy and the utility's own route could now send the line. The copy is switched
        // off again before the capture ends.
        set_console_copy(true);
        util_console_write("twice?\r\n");
        set_console_copy(false);
    });
    EXPECT_EQ(err, "twice?\n");
}

TEST_F(LocalConsole, KitUtilitiesWriteThroughTheBiosWriter) {
    local_goto(1, 4);
    util_console_write(" DOS error [x] on file [y] \r\n");
    // The trailing blank is gone only because row_text trims it; the CR LF moves the cursor on to
    // row 5.
    EXPECT_EQ(row_text(4), " DOS error [x] on file [y]");
    EXPECT_EQ(local_row(), 5);
}

}  // namespace
