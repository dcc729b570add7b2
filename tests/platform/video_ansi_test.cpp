// The ANSI console driver as scripts: push bytes, then expect rows, cursor and colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video/ansi_driver.h"

namespace {

using video::TextScreen;

// Shared by all tests in the file because the callback carries no argument; a test that counts
// bells has to set it to zero first.
int g_bells = 0;
void count_bell() {
    ++g_bells;
}

// The driver is built on the screen, so the screen has to be declared first: members are
// initialised in that order.
struct Fixture {
    TextScreen s;
    video::AnsiDriver d{video::screen_target(s, count_bell)};
};

// Trailing blanks are cut off, so an erased row and an untouched one both read as an empty string.
// Colours are not compared here.
std::string row_text(const TextScreen& s, int r) {
    std::string out;
    for (const auto& c : s.cells[r]) out += static_cast<char>(c.ch);
    auto end = out.find_last_not_of(' ');
    return end == std::string::npos ? "" : out.substr(0, end + 1);
}

// Rows and columns here count from 0, while the escape sequences count from 1: ESC[5;10H followed
// by X writes row 4, column 9 and leaves the cursor at column 10.
struct Script {
    const char* name;
    int window_bottom;  // 0-based last row of the window
    std::string input;
    std::vector<std::pair<int, std::string>> rows;  // (row, text)
    int cursor_row;
    int cursor_column;
};

TEST(AnsiDriver, Scripts) {
    const std::string eighty_one(81, 'x');
    // For "relative moves", 10;10 is (9,9), two up gives row 7, three right column 12, one down
    // row 8 and one left column 11, where X lands. Wrapping is immediate: a character in column 79
    // leaves the cursor at column 0 of the next row. A line feed keeps the column, as the last
    // script shows.
    const Script scripts[] = {
        {"text and line ends", 24, "AB\r\nC", {{0, "AB"}, {1, "C"}}, 1, 1},
        {"cursor position", 24, "\x1b[5;10HX", {{4, "         X"}}, 4, 10},
        {"cursor home", 24, "abc\x1b[HX", {{0, "Xbc"}}, 0, 1},
        {"zero parameters mean 1", 24, "\x1b[0;0HX", {{0, "X"}}, 0, 1},
        {"relative moves",
         24,
         "\x1b[10;10H\x1b[2A\x1b[3C\x1b[B\x1b[DX",
         {{8, "           X"}},
         8,
         12},
        {"moves clamp at the edges", 24, "\x1b[5;5H\x1b[99A\x1b[99DX", {{0, "X"}}, 0, 1},
        {"moves stop at the window bottom", 22, "\x1b[99BX", {{22, "X"}, {23, ""}}, 22, 1},
        {"position clamps to the window", 22, "\x1b[25;1HX", {{22, "X"}, {24, ""}}, 22, 1},
        {"erase to end of line", 24, "ABCDEF\x1b[3D\x1b[K", {{0, "ABC"}}, 0, 3},
        {"erase to start of line", 24, "ABCDEF\x1b[3D\x1b[1K", {{0, "    EF"}}, 0, 3},
        {"erase line", 24, "ABCDEF\x1b[2K", {{0, ""}}, 0, 6},
        {"erase display", 24, "one\r\ntwo\x1b[2J", {{0, ""}, {1, ""}}, 0, 0},
        {"erase below",
         24,
         "one\r\ntwo\r\nsix\x1b[2;2H\x1b[J",
         {{0, "one"}, {1, "t"}, {2, ""}},
         1,
         1},
        {"save and restore", 24, "\x1b[3;3Hab\x1b[s\x1b[10;1Hcd\x1b[uX", {{2, "  abX"}}, 2, 5},
        {"wrap at column 80", 24, eighty_one, {{0, std::string(80, 'x')}, {1, "x"}}, 1, 1},
        {"tab stops",
         24,
         "\tX\r\n1234567890\tY",
         {{0, "        X"}, {1, "1234567890      Y"}},
         1,
         17},
        {"tab near the end stays on the line",
         24,
         "\x1b[1;78H\tZ",
         {{0, std::string(79, ' ') + "Z"}},
         1,
         0},
        {"backspace stops at column 1", 24, "\b\bA\bB", {{0, "B"}}, 0, 1},
        {"control bytes show as symbols", 24, "\x01\x03", {{0, "\x01\x03"}}, 0, 2},
        {"Ctrl-Z and NUL show nothing", 24, std::string("a\x1a\0b", 4), {{0, "ab"}}, 0, 2},
        {"unknown final byte ignored", 24, "\x1b[5zX", {{0, "X"}}, 0, 1},
        {"private sequences ignored", 24, "\x1b[?25l\x1b[=7hX", {{0, "X"}}, 0, 1},
        {"device status request not answered", 24, "\x1b[6nX", {{0, "X"}}, 0, 1},
        {"huge numbers clamp", 24, "\x1b[99999999999999;3HX", {{24, "  X"}}, 24, 3},
        {"unknown escape drops the ESC", 24, "\x1bQX", {{0, "QX"}}, 0, 2},
        {"cancelled sequence", 24, "\x1b[3\x18X", {{0, "X"}}, 0, 1},
        {"line feed inside a sequence acts", 24, "A\x1b[\n2CB", {{0, "A"}, {1, "   B"}}, 1, 4},
    };
    for (const auto& sc : scripts) {
        SCOPED_TRACE(sc.name);
        Fixture f;
        // Has to be set before feeding, since moves, wrapping and erasing all stop at this row.
        f.d.set_window_bottom(sc.window_bottom);
        f.d.feed(sc.input);
        for (const auto& [r, text] : sc.rows) EXPECT_EQ(row_text(f.s, r), text) << "row " << r;
        EXPECT_EQ(video::cursor_row(f.s), sc.cursor_row);
        EXPECT_EQ(video::cursor_column(f.s), sc.cursor_column);
    }
}

TEST(AnsiDriver, ColoursBecomePcAttributes) {
    struct Case {
        const char* sgr;
        std::uint8_t attr;
    };
    // The low four bits are the foreground with its intensity, the next three the background, the
    // top bit blink. ANSI and the PC number red and blue the other way round: 1;33;44 is yellow 6
    // plus 8 on blue 1, giving 0x1E. For 1;7;32 green 2 moves to the background and black with
    // intensity 8 stays in front, giving 0x28.
    const Case cases[] = {
        {"", 0x07},
        {"\x1b[1;33;44m", 0x1E},  // bright yellow on blue
        {"\x1b[0;5;31m", 0x84},   // blinking red
        {"\x1b[7m", 0x70},        // reverse
        {"\x1b[1;7;32m", 0x28},   // reverse keeps the intensity in the foreground
        {"\x1b[36;41m\x1b[m", 0x07},
        {"\x1b[40;37;1m", 0x0F},
        {"\x1b[1;35m\x1b[22m", 0x05},
        {"\x1b[34m\x1b[8m", 0x00},  // concealed: foreground as background
        {"\x1b[32;4m", 0x02},       // underline has no PC form
        {"\x1b[33m\x1b[39;49m", 0x07},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The extra character puts the attribute into a cell, so both the screen and the driver's
        // own state can be checked.
        f.d.feed(std::string(c.sgr) + "X");
        EXPECT_EQ(f.s.cells[0][0].attr, c.attr) << testing::PrintToString(std::string(c.sgr));
        EXPECT_EQ(f.d.attribute(), c.attr);
    }
}

TEST(AnsiDriver, EraseUsesTheCurrentColours) {
    Fixture f;
    f.d.feed("\x1b[44m\x1b[2J");
    // Blue background 1 with the default foreground 7; blanks made by an erase take it too.
    EXPECT_EQ(f.s.cells[5][5].attr, 0x17);
    EXPECT_EQ(f.s.cells[24][79].attr, 0x17);
}

TEST(AnsiDriver, StatusRowsBelowTheWindowAreNeverWritten) {
    Fixture f;
    for (int r = 23; r < 25; ++r)
        for (int c = 0; c < 80; ++c) f.s.cells[r][c] = video::Cell{'#', 0x70};
    f.d.set_window_bottom(22);
    f.d.feed("top\r\n");
    video::set_cursor(24, 0, f.s);  // the status line code left the cursor there
    // The cursor starts on row 24, below the window, and has to be brought up to row 22 before the
    // first character is written.
    f.d.feed("pulled up");
    EXPECT_EQ(row_text(f.s, 22), "pulled up");
    // After the erase, both line feeds scroll at row 22. The move to 25;80 is clamped to row 22,
    // column 79, so z fills the last cell, wraps and scrolls itself up to row 21. Both erases then
    // start at row 22 and may not go past it.
    f.d.feed("\x1b[2J\x1b[23;1H\n\n\x1b[25;80Hz\x1b[J\x1b[K");
    for (int r = 23; r < 25; ++r) EXPECT_EQ(row_text(f.s, r), std::string(80, '#')) << "row " << r;
    EXPECT_EQ(row_text(f.s, 21), std::string(79, ' ') + "z");  // wrapped, then scrolled once
}

TEST(AnsiDriver, LineFeedOnWindowBottomScrollsOnlyTheWindow) {
    Fixture f;
    f.d.set_window_bottom(22);
    f.d.feed("first\x1b[23;1Hlast");
    // Written straight into the screen, just below the window, to show that the scroll does not
    // move it.
    f.s.cells[23][0] = video::Cell{'S', 0x70};
    f.d.feed("\n");
    EXPECT_EQ(row_text(f.s, 0), "");
    EXPECT_EQ(row_text(f.s, 21), "last");
    EXPECT_EQ(row_text(f.s, 22), "");
    EXPECT_EQ(row_text(f.s, 23), "S");
    EXPECT_EQ(video::cursor_row(f.s), 22);
    EXPECT_EQ(video::cursor_column(f.s), 4);
}

TEST(AnsiDriver, SequencesSplitAcrossWritesAndBells) {
    Fixture f;
    g_bells = 0;
    // Parsing state has to survive between calls. The 2;3 position becomes row 1, column 2, and a
    // bell rings without moving the cursor, so X still lands there.
    for (const char* piece : {"ab", "\x1b", "[", "2", ";", "3", "H", "\a", "X\a"}) f.d.feed(piece);
    EXPECT_EQ(row_text(f.s, 1), "  X");
    EXPECT_EQ(g_bells, 2);
}

TEST(AnsiDriver, RunawaySequenceIsDropped) {
    Fixture f;
    // The overlong sequence is swallowed up to and including its final m, so none of it is printed
    // and no colour changes. The 14-digit number in the scripts above is still obeyed and clamped.
    f.d.feed("\x1b[" + std::string(200, '1') + "mok");
    EXPECT_EQ(row_text(f.s, 0), "ok");
    EXPECT_EQ(f.d.attribute(), 0x07);
}

}  // namespace
