// The store's screens in-process: the text operations, the frame bands and department
// rows, the department menu's answers, and the main menu as it lands on the local
// text screen (caller output is mirrored there, so the screen shows what was sent).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/util/text_file.h"
#include "platform/video/screen.h"
#include "store/department_menu.h"
#include "store/session_flow.h"
#include "store/store_config.h"
#include "store/store_text.h"
#include "tests/support/deadline.h"

namespace {

// Drives the store's menus with prepared keys and reads the result back from the local text
// screen, cell by cell. Rows count from 0 here and trailing blanks are cut, so an expected row
// ends at its last visible character. The Screens fixture prepares the shared door state; a test
// then calls set_departments before it changes other settings or draws, because that call clears
// the configuration. Departments are stored from index 0 but numbered and chosen from 1. The text
// operations and the frame bands are checked as plain strings, without the fixture.
std::string screen_row(int r) {
    std::string s;
    for (int c = 0; c < video::kColumns; ++c) s += static_cast<char>(video::cell_at(r, c).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Rows are joined with line breaks, so a search finds a text only when it lies within one row.
std::string whole_screen() {
    std::string s;
    for (int r = 0; r < video::kRows; ++r) s += screen_row(r) + "\n";
    return s;
}

// Clears the whole configuration first, so a setting such as card_line must be assigned after this
// call or it is lost.
void set_departments(std::initializer_list<const char*> names) {
    clear_store_config();
    int n = 0;
    for (const char* name : names) {
        store_config.departments[n].name = name;
        store_config.departments[n].location = "X\\";
        ++n;
    }
    store_config.department_count = static_cast<std::int16_t>(n);
}

class Screens : public ::testing::Test {
  protected:
    std::optional<qtest::Deadline> deadline;

    void SetUp() override {
        // Started first so that it covers the set-up as well; TearDown drops it.
        deadline.emplace("the whole test (a menu waiting for keys that never come?)", 120);
        setenv("DOOR_CONSOLE", "none", 1);
        static bool console = false;
        // The door state is initialised again for every test, the console just once per process.
        if (!console) init_local_console();
        console = true;
        const char* argv[] = {"quorval", "QUORVAL.CNF", "C:\\", "LOCAL"};
        init_door_state(4, argv);  // PCBOARD.SYS display flag on: output mirrored locally
        door.local_mode = true;
        door.local_connection = true;
        door.ansi_graphics = false;  // colour codes are empty: rows are plain text
        door.exit_pending = false;
        door.non_stop = true;
        // store_session is global, so the choice and the flags left by an earlier test are wiped.
        store_session = StoreSession{};
    }
    void TearDown() override { deadline.reset(); }
};

// Half of the free width, rounded down, goes in front and nothing behind: Version 3.6 has 11
// characters, so 79 - 11 = 68 gives 34 blanks. Text wider than the field is cut to it first, which
// leaves no blanks to add.
TEST(TextOperations, CentreText) {
    struct Case {
        std::string text;
        int width;
        std::string want;
    } cases[] = {
        {"abc", 10, "   abc"},  // floor(7 / 2) in front, nothing after
        {"abcd", 10, "   abcd"},
        {"abcdefghij", 4, "abcd"},  // cut first
        {"", 6, "   "},
        {"Version 3.6", 79, std::string(34, ' ') + "Version 3.6"},
        {"Do you need help?  ", 60, std::string(20, ' ') + "Do you need help?  "},
    };
    for (const auto& tc : cases) {
        Str255 s(tc.text);
        centre_text(s, tc.width);
        EXPECT_EQ(s.str(), tc.want) << tc.text << " in " << tc.width;
    }
}

TEST(TextOperations, UpperCase40) {
    // Characters outside a to z, such as the byte 0x84, pass unchanged. The next check shows the
    // cut: 45 letters come back as 40.
    EXPECT_EQ(upper_case_40("books & Toys, \x84 42").str(), "BOOKS & TOYS, \x84 42");
    EXPECT_EQ(upper_case_40(std::string(45, 'q')).str(), std::string(40, 'Q'));
}

// Each band is 3 + 30 + 3 + 6 + 30 + 3 + 3 = 78 cells: light edges of three, five pairs of dark
// and medium blocks on either side, and a middle of one dark block and six medium cells between
// them and the last dark block.
TEST(DepartmentMenu, FrameBands) {
    const std::string l3 = "\xB0\xB0\xB0", d3 = "\xB2\xB2\xB2", m3 = "\xB1\xB1\xB1";
    std::string five;
    for (int i = 0; i < 5; ++i) five += d3 + m3;
    std::string band1 = l3 + five + d3 + m3 + m3 + five + d3 + l3;
    std::string band2 = band1;
    // The six medium cells of the middle are 36 to 41; band 2 blanks two of them, 37 and 38.
    band2[37] = band2[38] = ' ';
    std::string three_five;
    for (int i = 0; i < 5; ++i) three_five += "   " + m3;
    // Band 3 blanks the dark blocks throughout and keeps just cells 36 and 41 of the middle.
    std::string band3 = l3 + three_five + "   \xB1    \xB1" + three_five + "   " + l3;
    EXPECT_EQ(frame_band(1).str(), band1);
    EXPECT_EQ(frame_band(2).str(), band2);
    EXPECT_EQ(frame_band(3).str(), band3);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(frame_band(n).size(), 78u) << n;
}

TEST_F(Screens, DepartmentRows) {
    const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    set_departments({name30.c_str(), "Two", "Three"});
    // department_row takes the number of the left department and puts the next one to its right. A
    // left name is padded to 30 cells, but one that already fills them still gets a blank after
    // it, so the right slot begins at cell 37 here instead of 36.
    EXPECT_EQ(department_row(1).str(),
              "   1  " + name30 + " " + "   2   Two" + std::string(27, ' '));
    EXPECT_EQ(department_row(3).str(), "   3  Three" + std::string(25, ' '));  // no right slot
    set_departments({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"});
    EXPECT_EQ(department_row(9).str().substr(0, 7), "   9  i");
    // The number is right-aligned in four cells, so 10 takes up one of the leading blanks and the
    // names stay in line.
    EXPECT_EQ(department_row(9).str().substr(36, 8), "  10   j");
}

// Digits count whatever letters stand around them: 2X gives 2, and Q12 gives 12, which is stored
// but marked invalid because there are three departments. Q quits only when it stands alone, and
// then the selection is invalid too, with department 0.
TEST_F(Screens, DepartmentMenuAnswers) {
    struct Case {
        std::string keys;
        int department;
        bool quit, invalid;
    } cases[] = {
        {"2\r", 2, false, false},   {"q\r", 0, true, true},  {"2X\r", 2, false, false},
        {"Q12\r", 12, false, true}, {"0\r", 0, false, true}, {"\r", 0, false, true},
        {"3\r", 3, false, false},
    };
    for (const auto& tc : cases) {
        set_departments({"Tools", "Toys", "Tea"});
        door.type_ahead = std::string_view(tc.keys);
        department_menu();
        EXPECT_EQ(store_session.current_department, tc.department) << tc.keys;
        // The session is not reset between cases, so 2X after q passes only if department_menu
        // clears the flag when it asks its question.
        EXPECT_EQ(store_session.quit_requested, tc.quit) << tc.keys;
        EXPECT_EQ(store_session.selection_invalid, tc.invalid) << tc.keys;
    }
    // The menu as drawn: bands, title rows, two department rows, the question.
    std::string screen = whole_screen();
    EXPECT_EQ(screen_row(3).substr(0, 3), "\xB0\xB0\xB0") << screen;
    EXPECT_NE(screen_row(3).find("Quorvale Store  Version 3.6"), std::string::npos) << screen;
    EXPECT_NE(screen_row(4).find("Department Menu"), std::string::npos) << screen;
    // Both slots take 36 cells, 6 + 5 + 25 on the left and 7 + 4 + 25 on the right; with two edges
    // of three that makes 78, as wide as the bands.
    EXPECT_EQ(screen_row(7), "\xB0\xB0\xB0   1  Tools" + std::string(25, ' ') + "   2   Toys" +
                                 std::string(25, ' ') + "\xB0\xB0\xB0")
        << screen;
    // Without a right-hand department the blanks run on to the same edge: 9 + 63 = 72.
    EXPECT_EQ(screen_row(8), "\xB0\xB0\xB0   3  Tea" + std::string(63, ' ') + "\xB0\xB0\xB0")
        << screen;
    EXPECT_NE(screen.find("Enter the Department # you wish to visit, or [Q]uit  \xAF"),
              std::string::npos)
        << screen;
}

// Ctrl-K while the answer is typed: the whole question is asked again, and the answer
// typed after it chooses. (The keys come from the sysop's input file, which the
// output's key polls do not sweep into type_ahead.)
TEST_F(Screens, DepartmentQuestionAskedWholeAgainAfterCtrlK) {
    set_departments({"Tools", "Toys", "Tea"});
    char name[] = "/tmp/quorval-keys-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The literal is split after the Ctrl-K because a 2 directly behind it would be read as part
    // of the hex escape. The five bytes are a, b, Ctrl-K, 2 and Enter.
    ASSERT_EQ(write(fd,
                    "ab\x0B"
                    "2\r",
                    5),
              5);
    close(fd);
    assign_text_file(door.input_file, name);
    text_reset(door.input_file);
    ASSERT_EQ(io_result(), 0);
    door.input_file_active = true;
    department_menu();
    // door is shared between tests, so input from the file is switched off before the file is
    // removed.
    door.input_file_active = false;
    std::remove(name);
    EXPECT_EQ(store_session.current_department, 2);
    const std::string question = "Enter the Department # you wish to visit, or [Q]uit  \xAF";
    std::string screen = whole_screen();
    std::size_t first = screen.find(question);
    ASSERT_NE(first, std::string::npos) << screen;
    // The search starts behind the first question, so it can only find the second one; the 2 right
    // after it shows that the answer was typed there and that ab was not carried over.
    EXPECT_NE(screen.find(question + "  2", first + question.size()), std::string::npos) << screen;
}

TEST_F(Screens, OneDepartmentIsChosenWithoutAQuestion) {
    set_departments({"Only"});
    store_session.quit_requested = true;  // left set by the main menu's Q
    door.type_ahead = std::string_view("9\r");
    department_menu();
    EXPECT_EQ(store_session.current_department, 1);
    EXPECT_FALSE(store_session.selection_invalid);
    // No question was asked, so the flag stays as it was, whereas an answered question clears it.
    EXPECT_TRUE(store_session.quit_requested);
    EXPECT_EQ(door.type_ahead.str(), "9\r");  // nothing was read
    EXPECT_EQ(whole_screen().find("Department Menu"), std::string::npos);
}

TEST_F(Screens, MainMenuItems) {
    // Item 5 goes away for N and for NUL, the form in which the setup dialogue stores a lone n.
    // The nA case shows that a leading n is not enough.
    struct Case {
        const char* cards;
        bool item5;
    } cases[] = {{"VM", true}, {"N", false}, {"NUL", false}, {"nA", true}};
    for (const auto& tc : cases) {
        set_departments({"garden tools"});
        store_config.card_line = tc.cards;
        store_session.current_department = 1;
        show_main_menu();
        std::string screen = whole_screen();
        EXPECT_EQ(screen_row(0), std::string(30, ' ') + "Quorvale Store 3.6") << screen;
        EXPECT_EQ(screen_row(2), std::string(33, ' ') + "GARDEN TOOLS") << screen;
        EXPECT_EQ(screen_row(6), std::string(25, ' ') + "Select one of the following");
        EXPECT_EQ(screen_row(9), "          1)   Product Description");
        EXPECT_EQ(screen_row(10), "          2)   Product Price List");
        EXPECT_EQ(screen_row(11), "          3)   Download Product List and Prices");
        EXPECT_EQ(screen_row(12), "          4)   How to order");
        // The items after 4 have no fixed row: C stands on row 14 below item 5 and on row 13
        // without it, so r counts on from here.
        int r = 13;
        if (tc.item5) {
            EXPECT_EQ(screen_row(r++), "          5)   Order now using a Credit Card");
        }
        EXPECT_EQ(screen_row(r++), "          C)   Leave the Sysop a comment") << tc.cards;
        EXPECT_EQ(screen_row(r++), "          H)   Display Help file");
        EXPECT_EQ(screen_row(r++), "");
        EXPECT_EQ(screen_row(r++), "          Q)   Return to the main menu") << screen;
    }
}

TEST_F(Screens, MainMenuWords) {
    // Only the whole word Q quits; QQ does not. A true result does not mean that the word is a
    // menu item, as X and QQ give it too, while 6 and the empty word give false.
    struct Case {
        const char* word;
        bool go_on, quit;
    } cases[] = {{"Q", true, true},  {"6", false, false}, {"", false, false},
                 {"X", true, false}, {"QQ", true, false}, {"5", true, false}};
    for (const auto& tc : cases) {
        set_departments({"Only"});
        store_config.card_line = "N";  // 5 does nothing
        // Reset for each word, or the quit flag set by Q would carry over into the next case.
        store_session = StoreSession{};
        EXPECT_EQ(run_main_menu_word(tc.word), tc.go_on) << tc.word;
        EXPECT_EQ(store_session.quit_requested, tc.quit) << tc.word;
    }
}

}  // namespace
