// The text screen's BIOS operations and the CP437 glyph table.
#include <gtest/gtest.h>

#include <string>

#include "platform/video/cp437.h"
#include "platform/video/screen.h"
#include "tests/support/cp437.h"

namespace {

using video::TextScreen;

// Gives the row's raw CP437 bytes without trailing blanks. For a blank row npos + 1 wraps to 0, so
// the text is empty.
std::string row_text(const TextScreen& s, int r) {
    std::string out;
    for (const auto& c : s.cells[r]) out += static_cast<char>(c.ch);
    return out.substr(0, out.find_last_not_of(' ') + 1);
}

// Row r gets its own letter three times, "AAA" in row 0 to "YYY" in row 24, and the rest of the
// row stays blank. Writing does not move the cursor, so it is set for every row.
void fill_rows(TextScreen& s) {
    for (int r = 0; r < video::kRows; ++r) {
        video::set_cursor(r, 0, s);
        video::write_char_attr(static_cast<std::uint8_t>('A' + r), 0x1F, 3, s);
    }
}

TEST(TextScreen, ScrollWindowUpKeepsRowsBelowIt) {
    TextScreen s;
    fill_rows(s);
    // The arguments are top, left, bottom, right, line count and the attribute for the freed rows.
    // Row 1 moves to 0 and row 22 ("WWW") to 21; row 22 turns blank in 0x4E, while rows 23 and 24
    // lie outside the window.
    video::scroll_up(0, 0, 22, 79, 1, 0x4E, s);
    EXPECT_EQ(row_text(s, 0), "BBB");
    EXPECT_EQ(row_text(s, 21), "WWW");
    EXPECT_EQ(row_text(s, 22), "");
    EXPECT_EQ(s.cells[22][0].attr, 0x4E);
    EXPECT_EQ(row_text(s, 23), "XXX");
    EXPECT_EQ(row_text(s, 24), "YYY");
}

TEST(TextScreen, ScrollWithZeroLinesBlanksOnlyTheRectangle) {
    TextScreen s;
    fill_rows(s);
    // Zero lines means blank the whole window. It starts at column 1, so the first letter of "CCC"
    // and "DDD" survives.
    video::scroll_up(2, 1, 3, 79, 0, 0x70, s);
    EXPECT_EQ(row_text(s, 2), "C");
    EXPECT_EQ(s.cells[2][1].attr, 0x70);
    EXPECT_EQ(row_text(s, 3), "D");
    EXPECT_EQ(row_text(s, 4), "EEE");
    // Too many lines blanks the window as well.
    video::scroll_up(5, 0, 6, 79, 9, 0x07, s);
    EXPECT_EQ(row_text(s, 5), "");
    EXPECT_EQ(row_text(s, 6), "");
}

TEST(TextScreen, WriteCharLeavesTheCursorAndStopsAtTheScreenEnd) {
    TextScreen s;
    video::set_cursor(24, 78, s);
    // Only columns 78 and 79 are left for the five copies; the other three are dropped and must
    // not wrap round to row 0.
    video::write_char_attr('Z', 0x0F, 5, s);
    EXPECT_EQ(s.cells[24][78], (video::Cell{'Z', 0x0F}));
    EXPECT_EQ(s.cells[24][79], (video::Cell{'Z', 0x0F}));
    EXPECT_EQ(s.cells[0][0], video::Cell{});
    EXPECT_EQ(video::cursor_row(s), 24);
    EXPECT_EQ(video::cursor_column(s), 78);
}

TEST(TextScreen, AccessorsClamp) {
    TextScreen s;
    // Each coordinate is clamped on its own: -3 becomes row 0 and 200 becomes column 79.
    video::set_cursor(-3, 200, s);
    EXPECT_EQ(video::cursor_row(s), 0);
    EXPECT_EQ(video::cursor_column(s), 79);
    video::set_cursor(40, -1, s);
    EXPECT_EQ(video::cursor_row(s), 24);
    EXPECT_EQ(video::cursor_column(s), 0);
    video::put_cell(24, 79, 'q', 0x07, s);
    video::put_cell(25, 0, 'x', 0x07, s);  // off the screen: ignored
    // Reading clamps where writing ignores: (99, 99) reads the corner cell (24, 79), which still
    // holds 'q'.
    EXPECT_EQ(video::cell_at(99, 99, s).ch, 'q');
    auto before = s.version;
    video::scroll_up(30, 0, 40, 79, 1, 0x07, s);  // clamped to row 24 only
    // The version must rise even when clamping leaves a single row to scroll.
    EXPECT_GT(s.version, before);
}

TEST(Cp437, HighHalfMatchesTheCallerTable) {
    // The loop stops short of 0xFF, which is shown as a blank and is checked in the next test.
    for (int b = 0x80; b < 0xFF; ++b)
        EXPECT_EQ(static_cast<std::uint32_t>(video::cp437_glyph(static_cast<std::uint8_t>(b))),
                  qtest::cp437_code_point(static_cast<std::uint8_t>(b)))
            << "byte " << b;
}

TEST(Cp437, ControlRangeShowsAsSymbols) {
    struct Case {
        std::uint8_t byte;
        char32_t glyph;
    };
    for (auto c :
         {Case{0x00, U' '}, Case{0x01, U'\u263A'}, Case{0x03, U'\u2665'}, Case{0x0D, U'\u266A'},
          Case{0x1B, U'\u2190'}, Case{0x1F, U'\u25BC'}, Case{0x41, U'A'}, Case{0x7F, U'\u2302'},
          Case{0xB0, U'\u2591'}, Case{0xDB, U'\u2588'}, Case{0xAF, U'\u00BB'}, Case{0xFF, U' '}})
        EXPECT_EQ(video::cp437_glyph(c.byte), c.glyph) << int(c.byte);
}

TEST(Cp437, ReverseLookup) {
    // Going to Unicode and back must give the same byte, so no two glyphs from 0x80 to 0xFE may be
    // equal. 0xFF is left out because its glyph is the ordinary space, which 0x20 has too.
    for (int b = 0x80; b < 0xFF; ++b)
        EXPECT_EQ(video::cp437_from_unicode(video::cp437_glyph(static_cast<std::uint8_t>(b))), b);
    EXPECT_EQ(video::cp437_from_unicode(U'a'), 'a');
    EXPECT_EQ(video::cp437_from_unicode(U'\u00E9'), 0x82);
    EXPECT_EQ(video::cp437_from_unicode(U'\u20AC'), -1);  // the euro sign is not in it
    EXPECT_EQ(video::cp437_from_unicode(U'\u263A'), -1);  // control glyphs are not keys
}

}  // namespace
