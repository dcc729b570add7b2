// The screen's SVG picture: the page and its grid, and the elements a few cells of each
// kind give (box characters, shades, colour changes, blink, the control-range glyphs,
// XML's reserved characters, blanks at the ends of a run).
#include "tools/screenshots/svg_screen.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// A run of cells to write rightwards from (row, column). The bytes may include zero, but then the
// string needs an explicit length, as in the control-range case with its 5.
struct Put {
    int row;
    int column;
    std::string bytes;  // CP437, one cell each
    std::uint8_t attr;
};

// Starts from a reset screen and applies the puts in order, so a later one overwrites an earlier
// one where they overlap.
video::TextScreen screen_with(const std::vector<Put>& puts) {
    video::TextScreen s;
    video::reset_screen(s);
    for (const Put& p : puts)
        for (std::size_t i = 0; i < p.bytes.size(); ++i)
            video::put_cell(p.row, p.column + static_cast<int>(i),
                            static_cast<std::uint8_t>(p.bytes[i]), p.attr, s);
    return s;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every element a blank screen has: the page, its style and the black ground.
TEST(SvgScreen, BlankScreenIsAnExact80By25PageAndNothingElse) {
    // The page size follows from the grid: 80 columns of 10 units make 800, and 25 rows of 19 make
    // 475.
    std::string svg = screenshots::render_svg(screen_with({}));
    // rfind with position 0 can match only at the very start, so the result is 0 or npos. This
    // check and the next leave the middle of the font list open.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"475\" "
                        "viewBox=\"0 0 800 475\" font-family=\"'DejaVu Sans Mono', ",
                        0),
              0u)
        << svg;
    EXPECT_NE(svg.find("monospace\" font-size=\"16.6\" xml:space=\"preserve\">"),
              std::string::npos);
    EXPECT_NE(svg.find("<rect width=\"800\" height=\"475\" fill=\"#000000\"/>\n"),
              std::string::npos);
    // The single rectangle is the page's black ground; blank black cells add neither a rectangle
    // nor a text element.
    EXPECT_EQ(count(svg, "<rect"), 1u);
    EXPECT_EQ(count(svg, "<text"), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// One screen and the substrings its picture must and must not hold. "<rect x=" in the absent list
// means a cell background; the page's own rectangle begins "<rect width=" and so does not match.
struct Case {
    const char* what;
    std::vector<Put> cells;
    std::vector<std::string> present;  // elements the picture holds
    std::vector<std::string> absent;   // and some it must not
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failure then names the case instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// Holds no state; it only ties the parameter type to the tests.
class SvgCells : public ::testing::TestWithParam<Case> {};

TEST_P(SvgCells, GiveTheExpectedElements) {
    const Case& c = GetParam();
    std::string svg = screenshots::render_svg(screen_with(c.cells));
    // EXPECT rather than ASSERT, so one run reports every missing element, each with the full
    // picture.
    for (const std::string& e : c.present)
        EXPECT_NE(svg.find(e), std::string::npos) << e << "\n" << svg;
    for (const std::string& e : c.absent)
        EXPECT_EQ(svg.find(e), std::string::npos) << e << "\n" << svg;
}

// Positions follow from the cell: x is column * 10, a background's y is row * 19, and the text's
// baseline lies 15 below that, so row 3 gives 57 + 15 = 72. Attribute 0x1E splits into foreground
// 14 (#FFFF55) and background 1 (#0000AA). In 0x8C the top bit is blink, so the background is 0
// and gets no rectangle. Neighbours with equal backgrounds share one rectangle: four cells are 40
// wide. Dropping leading blanks moves the start: "  A B  " begins at x 20. Test names are built
// from the index because GoogleTest does not accept spaces or punctuation in them.
INSTANTIATE_TEST_SUITE_P(
    Cells, SvgCells,
    ::testing::Values(
        Case{"a box frame corner and its line, grey on black",
             {{0, 0, "\xC9\xCD\xBB", 0x07}},
             {"<text x=\"0 10 20\" y=\"15\" fill=\"#AAAAAA\">\u2554\u2550\u2557</text>\n"},
             {"<rect x="}},
        Case{"the three shades and the full block in one run",
             {{3, 10, "\xB0\xB1\xB2\xDB", 0x0D}},
             {"<text x=\"100 110 120 130\" y=\"72\" fill=\"#FF55FF\">\u2591\u2592\u2593\u2588"
              "</text>\n"},
             {}},
        Case{"a colour change splits the runs; backgrounds become rectangles",
             {{2, 0, "AB", 0x1E}, {2, 2, "C", 0x4F}},
             {"<rect x=\"0\" y=\"38\" width=\"20\" height=\"19\" fill=\"#0000AA\"/>\n",
              "<rect x=\"20\" y=\"38\" width=\"10\" height=\"19\" fill=\"#AA0000\"/>\n",
              "<text x=\"0 10\" y=\"53\" fill=\"#FFFF55\">AB</text>\n",
              "<text x=\"20\" y=\"53\" fill=\"#FFFFFF\">C</text>\n"},
             {}},
        Case{"one background under two foregrounds is one rectangle",
             {{0, 0, "ab", 0x71}, {0, 2, "cd", 0x74}},
             {"<rect x=\"0\" y=\"0\" width=\"40\" height=\"19\" fill=\"#AAAAAA\"/>\n",
              "<text x=\"0 10\" y=\"15\" fill=\"#0000AA\">ab</text>\n",
              "<text x=\"20 30\" y=\"15\" fill=\"#AA0000\">cd</text>\n"},
             {}},
        Case{"a blinking cell: the blink class, its background still black",
             {{24, 79, "*", 0x8C}},
             {"<text x=\"790\" y=\"471\" fill=\"#FF5555\" class=\"blink\">*</text>\n",
              ".blink{animation:blink"},
             {"<rect x="}},
        Case{"the control range as the PC shows it; 0 and 255 as blanks",
             {{1, 0, std::string("\x01\x18\x00\xFF\x1B", 5), 0x0A}},
             {"<text x=\"0 10 20 30 40\" y=\"34\" fill=\"#55FF55\">\u263A\u2191  \u2190</text>\n"},
             {}},
        Case{"XML's reserved characters escaped",
             {{0, 0, "<&>\"", 0x07}},
             {">&lt;&amp;&gt;\"</text>"},
             {"><&"}},
        Case{"blanks at the ends of a run left out, blanks inside kept",
             {{0, 0, "  A B  ", 0x0F}},
             {"<text x=\"20 30 40\" y=\"15\" fill=\"#FFFFFF\">A B</text>\n"},
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

}  // namespace
