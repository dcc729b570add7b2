// The store end to end: the real quorval on a pty, the caller's screen read through
// libvterm. A caller goes from the ANSI question to the closing screen; the department
// menu is checked cell row by row; the main-menu command words; the files the call
// leaves behind; the refusal of a configuration that does not fit the tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/cp437.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

using Depts = std::vector<std::pair<std::string, std::string>>;

// Opens and closes each comment record that the tests expect in COMMENT.DAT, so the length of 49
// is part of the file format they check.
const std::string rule49(49, '_');
const std::string prompt_mark = "\xC2\xBB";  // » as UTF-8, the department prompt
// Screen rows are read as UTF-8, so the CP437 bytes are converted once here. Checks on raw() look
// for the unconverted bytes instead.
const std::string light3 = qtest::cp437_to_utf8("\xB0\xB0\xB0");

// The settings that differ between tests; the rest of the configuration is fixed in config_text().
// The default cards value makes item 5 appear on the main menu, while "N" removes it. depts starts
// empty, so each test fills it before write().
struct Store {
    std::string cards = "VM";
    std::string bbs = "Harbour Lights BBS";
    int address_count = 1;
    Depts depts;
};

// The configuration has no keys: a value is known only by its line position, so the order here
// must not change, and the empty fifth line has to stay. One address and three departments give 9
// + 1 + 5 + 1 + 1 + 6 = 23 lines, each ended by CR LF.
std::string config_text(const Store& s) {
    std::vector<std::string> l = {"Interrupt", s.bbs,        "Ann",
                                  "Sysop",     "",           "Head One",
                                  "Head Two",  "Head Three", std::to_string(s.address_count)};
    // At least one address line is written, even for a count of 0.
    for (int i = 0; i < std::max(1, s.address_count); ++i)
        l.push_back("Address " + std::to_string(i + 1));
    for (const char* v : {"nul", "UTIL", "R1", "R2", "R3"}) l.push_back(v);
    l.push_back(s.cards);
    // The count comes from the list itself, so it agrees with the pairs that follow. The refusal
    // of 27 departments is therefore about the size and not about a short file.
    l.push_back(std::to_string(s.depts.size()));
    for (const auto& d : s.depts) {
        l.push_back(d.first);
        l.push_back(d.second);
    }
    std::string out;
    for (const auto& line : l) out += line + "\r\n";
    return out;
}

// A board in a private directory: the host files, the store configuration, and for each
// department a directory with a marked dept.scr, describ.lst and prices.lst.
struct Board {
    // Declared first because host is built from it. Members are destroyed in reverse order, so the
    // directory also outlives the host and the caller.
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;

    // Call this before start(), and change host.sys before calling it, as the ANSI question tests
    // do. Files go into D1, D2 and so on by position in the list, so a test that supplies its own
    // departments must use matching directory names.
    void write(const Store& s) {
        host.user(1).byte(392, 0x05);  // hot keys on (4) and another option bit (1)
        host.write();
        dir.write("QUORVAL.CNF", config_text(s));
        for (std::size_t i = 0; i < s.depts.size(); ++i) {
            std::string d = "D" + std::to_string(i + 1) + "/";
            std::string n = std::to_string(i + 1);
            // The number in each text lets a test tell which department's file was shown. The
            // closing 0x1A is the DOS end-of-file mark.
            dir.write(d + "dept.scr", "Welcome to department " + n + "\r\n\x1A");
            dir.write(d + "describ.lst", "DESCRIPTIONS-OF-" + n + "\r\n\x1A");
            dir.write(d + "prices.lst", "PRICES-OF-" + n + "\r\n\x1A");
            dir.write(d + "howto.lst", "HOWTO-OF-" + n + "\r\n\x1A");
        }
    }
    void start() { caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), host.env()); }
    // Sends keys, then waits until bytes arrive in what the door sends after them.
    void send_then(const std::string& keys, const std::string& bytes) {
        // Clearing has to come before sending. Otherwise a prompt already received could satisfy
        // the wait at once, and later checks that a text is absent from raw() would also search
        // older output.
        caller.clear_raw();
        caller.send(keys);
        // A failed ASSERT leaves only this function, so the calling test carries on with its next
        // step after the failure is recorded.
        ASSERT_TRUE(caller.wait_for_output(bytes, 15000)) << "waiting for [" << bytes << "]\n"
                                                          << caller.screen();
    }
    // Waits for text on the screen, then sends keys.
    void at(const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); }
};

// Entry i pairs the name "Dept i" with the directory "Di\", which is where write() puts the files
// of that department.
Depts numbered(int n) {
    Depts d;
    for (int i = 1; i <= n; ++i)
        d.push_back({"Dept " + std::to_string(i), "D" + std::to_string(i) + "\\"});
    return d;
}

TEST(StoreSession, CallerGoesFromTheAnsiQuestionToTheClosingScreen) {
    Board b;
    // Set before write() so that the door finds it in the host files. Tests that leave this byte
    // alone go straight to the title screen.
    b.host.sys.byte(11, 'N');  // the caller has no graphics
    Store s;
    s.depts = numbered(3);
    b.write(s);
    b.start();
    b.at("Do you want ANSI graphics?  (y/n)", "x\r");  // anything else asks again
    b.at("Do you want ANSI graphics?  (y/n)", "y\r");
    // Waits for the last of the three configured heading lines, then checks the other two in the
    // same snapshot.
    ASSERT_TRUE(b.caller.wait_for("Head Three"));
    std::string title = b.caller.screen();
    EXPECT_NE(title.find("Version 3.6"), std::string::npos) << title;
    EXPECT_NE(title.find("Head One"), std::string::npos);
    EXPECT_NE(title.find("Head Two"), std::string::npos);
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "YES\r");  // only the word Y shows the help
    // With no keys to send, at() is only a wait.
    b.at("Department Menu", "");
    b.at(prompt_mark, "2\r");
    b.at("Welcome to department 2", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "");
    // The department is configured as "Dept 2", but the main menu is expected to show the name in
    // capitals.
    std::string menu = b.caller.screen();
    for (const char* item :
         {"Quorvale Store 3.6", "DEPT 2", "Select one of the following", "1)   Product Description",
          "2)   Product Price List", "3)   Download Product List and Prices", "4)   How to order",
          "5)   Order now using a Credit Card", "C)   Leave the Sysop a comment",
          "H)   Display Help file", "Q)   Return to the main menu"})
        EXPECT_NE(menu.find(item), std::string::npos) << item << "\n" << menu;
    b.caller.send("c\r");
    b.at("Enter your comment, a blank response will return you to the menu", "Fine store.\r");
    b.caller.send(std::string(75, 'x') + "\r");  // the editor takes 70
    // The blank line ends the comment and brings the main menu back.
    b.caller.send("\r");
    b.at("Enter your Choice >", "q\r");
    b.at("Department Menu", "");
    b.at(prompt_mark, "Q\r");
    ASSERT_TRUE(b.caller.wait_for("Closing the Door!"));
    std::string closing = b.caller.screen();
    EXPECT_NE(closing.find("Thank you for using the"), std::string::npos) << closing;
    EXPECT_NE(closing.find("The Quorvale Store Version 3.6"), std::string::npos);
    EXPECT_NE(closing.find("Brought to you by Harbour Lights BBS"), std::string::npos);
    EXPECT_NE(closing.find("Returning you back to  Harbour Lights BBS"), std::string::npos);
    // The files are read only after the door has exited, when it can no longer be writing to them.
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();

    std::string comment = b.dir.read("COMMENT.DAT");
    // The record is a rule, the user, the comment lines, an empty line and a rule. Of the 75 typed
    // characters only 70 appear.
    std::string want = rule49 + "\r\nUser : JOHN DOE\r\nFine store.\r\n" + std::string(70, 'x') +
                       "\r\n\r\n" + rule49 + "\r\n";
    EXPECT_EQ(comment.substr(0, want.size()), want);
    // After the record the file may hold nothing more, or only 0x1A end-of-file bytes.
    EXPECT_TRUE(comment.size() == want.size() ||
                comment.substr(want.size()).find_first_not_of('\x1A') == std::string::npos);
    EXPECT_EQ(b.host.read_user(1).get_byte(392), 0x01);  // hot-key bit cleared, rest kept
    qtest::HostRecord sys = b.host.read_sys();
    // An ASSERT, because the field reads below rely on a full record; the furthest one ends at
    // offset 109.
    ASSERT_EQ(sys.bytes().size(), 128u);
    // host.sys still holds what the fixture wrote, so these two comparisons show that the door
    // handed the fields back unchanged.
    EXPECT_EQ(sys.get_text(84, 25), b.host.sys.get_text(84, 25));
    EXPECT_EQ(sys.get_text(40, 12), b.host.sys.get_text(40, 12));
}

// 26 is the largest count accepted, as the refusal test shows with 27. It fills 13 rows of two
// departments, and the frame is compared as exact text.
TEST(StoreSession, DepartmentMenuOfTwentySixDepartments) {
    Board b;
    Store s;
    s.depts = numbered(26);
    // 26 letters and 4 digits make 30 characters, enough to fill the left-hand name column up to
    // the single space before the next number.
    const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    s.depts[0].first = name30;
    b.write(s);
    b.start();
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "\r");
    ASSERT_TRUE(b.caller.wait_for(prompt_mark)) << b.caller.screen();
    std::string pairs, gaps;
    for (int i = 0; i < 5; ++i) {
        pairs += "\xB2\xB2\xB2\xB1\xB1\xB1";
        gaps += "   \xB1\xB1\xB1";
    }
    // The width is 3 + 30 + 3 + 6 + 30 + 3 + 3 = 78 columns, the same as in the department rows
    // below.
    std::string band1 = "\xB0\xB0\xB0" + pairs + "\xB2\xB2\xB2" + std::string(6, '\xB1') + pairs +
                        "\xB2\xB2\xB2\xB0\xB0\xB0";
    std::string band2 = band1;
    // The six medium-shade cells in the middle take columns 36 to 41, so this opens a two-cell gap
    // at their second and third cells.
    band2[37] = band2[38] = ' ';
    std::string band3 = "\xB0\xB0\xB0" + gaps + "   \xB1    \xB1" + gaps + "   \xB0\xB0\xB0";
    EXPECT_EQ(b.caller.row(0), qtest::cp437_to_utf8(band1)) << b.caller.screen();
    EXPECT_EQ(b.caller.row(1), qtest::cp437_to_utf8(band2));
    EXPECT_EQ(b.caller.row(2), qtest::cp437_to_utf8(band3));
    // The remainder by 8 ignores the bright bit: colours 5 and 13 both pass as magenta.
    EXPECT_EQ(b.caller.cell(0, 0).fg % 8, 5);  // magenta
    EXPECT_NE(b.caller.row(3).find("Quorvale Store  Version 3.6"), std::string::npos);
    EXPECT_NE(b.caller.row(4).find("Department Menu"), std::string::npos);
    // Rows 7 to 19: departments d and d + 1, numbers right-aligned in four.
    EXPECT_EQ(b.caller.row(7),
              light3 + "   1  " + name30 + " " + "   2   Dept 2" + std::string(22, ' ') + light3);
    // Row r holds departments 2r + 1 and 2r + 2. At r = 4 these are 9 and 10, so the left number
    // is padded with three spaces and the right one with two; the last row holds 25 and 26.
    for (int r = 0; r < 13; ++r) {
        int d = 2 * r + 1;
        std::string row = b.caller.row(7 + r);
        std::string left = (d < 10 ? "   " : "  ") + std::to_string(d) + "  ";
        std::string right = (d + 1 < 10 ? "   " : "  ") + std::to_string(d + 1) + "   Dept ";
        // rfind() limited to position 0 is a test for a prefix, so the frame and the number must
        // start the row.
        EXPECT_EQ(row.rfind(light3 + left, 0), 0u) << row;
        EXPECT_NE(row.find(right + std::to_string(d + 1)), std::string::npos) << row;
        EXPECT_EQ(b.caller.cell(7 + r, 75).text, "\xE2\x96\x91") << row;  // ░ at column 76
    }
    EXPECT_EQ(b.caller.row(20), light3 + std::string(72, ' ') + light3);
    // Every piece of the frame is magenta, the right-hand edges after coloured text too.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            qtest::ScreenCell cell = b.caller.cell(r, c);
            // The three shade characters are consecutive in UTF-8 and differ only in the last
            // byte, so a string range picks out all three. Blanks and ASCII text sort below it.
            if (cell.text >= "\xE2\x96\x91" && cell.text <= "\xE2\x96\x93") {
                EXPECT_EQ(cell.fg % 8, 5) << "row " << r << " column " << c;
            }
        }
    EXPECT_NE(b.caller.screen().find("Enter the Department # you wish to visit, or [Q]uit  " +
                                     prompt_mark),
              std::string::npos)
        << b.caller.screen();
    // The old prompt is still on the screen, so the wait is on new output: the tail of "[Q]uit "
    // can only come from the menu being drawn again.
    b.send_then("27\r", "]uit ");  // out of range: the menu again
    b.at(prompt_mark, "q\r");
    EXPECT_TRUE(b.caller.wait_for("Closing the Door!"));
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
}

TEST(StoreSession, MainMenuCommandWords) {
    Board b;
    Store s;
    s.cards = "N";
    s.depts = numbered(2);
    b.write(s);
    b.start();
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "\r");
    b.at(prompt_mark, "1\r");
    b.at("Welcome to department 1", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "");
    std::string menu = b.caller.screen();
    EXPECT_EQ(menu.find("5)"), std::string::npos) << menu;  // card orders are off

    // Includes the trailing space, so a wait on it ends once the whole prompt has been sent.
    const std::string choice = "Enter your Choice > ";
    // 6 ends the line: the 1 after it is not run.
    b.send_then("6 1\r", choice);
    EXPECT_EQ(b.caller.raw().find("DESCRIPTIONS-OF-1"), std::string::npos);
    // 5 with card orders off does nothing.
    b.send_then("5\r", choice);
    EXPECT_EQ(b.caller.raw().find("MUST be answered"), std::string::npos);
    // An empty line: the main menu again.
    b.send_then("\r", choice);
    // 1 then Q: the descriptions' pause empties the line, so the Q is dropped.
    b.send_then("1;Q\r", "DESCRIPTIONS-OF-1");
    b.at("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(b.caller.wait_for_output(choice));
    // raw() has been collecting since "1;Q" was sent, so it covers the descriptions, the pause and
    // the new prompt. Had the Q been run, the department menu would be in it.
    EXPECT_EQ(b.caller.raw().find("Department Menu"), std::string::npos);
    // Q then 2: the price list first, then back to the department menu.
    b.send_then("Q 2\r", "PRICES-OF-1");
    b.at("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(b.caller.wait_for_output("Department Menu"));
    // This is the main menu's title. The department menu writes "Version" between the name and the
    // number, so it does not match, and the check proves that the main menu was not drawn in
    // between.
    EXPECT_EQ(b.caller.raw().find("Quorvale Store 3.6"), std::string::npos);
    b.at("Department Menu", "");
    b.at(prompt_mark, "Q\r");
    EXPECT_TRUE(b.caller.wait_for("Closing the Door!"));
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
}

TEST(StoreSession, ItemsThreeAndFiveReachTheDownloadAndTheCardOrder) {
    Board b;
    Store s;
    s.depts = numbered(1);
    b.write(s);
    b.start();
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "\r");
    // The pause after the department's welcome text. With a single department no selection comes
    // before it.
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "3\r");
    b.at("Which Protocal you want to use?", "");
    // The protocol prompt ends in a colon and the main menu's in ">", which keeps the two waits
    // apart.
    b.at("Enter your Choice:", "Q\r");
    b.at("Enter your Choice >", "5\r");
    b.at("The following questions MUST be answered", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your name as it appears on the credit card", "\r");  // blank: leave
    // An empty answer takes the capitalised default, Y, and returns to the main menu.
    b.at("QUIT and return to the menu (Y/n)", "\r");
    b.at("Enter your Choice >", "Q\r");
    EXPECT_TRUE(b.caller.wait_for("Closing the Door!"));
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
}

TEST(StoreSession, OneDepartmentSelectsItselfAndQEndsTheRun) {
    Board b;
    Store s;
    s.depts = {{"Only Shop", "D1"}};  // no closing backslash: the reader adds one
    b.write(s);
    b.start();
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "y\r");
    b.at("Press (Enter) to continue:", "\r");  // the help's pause
    ASSERT_TRUE(b.caller.wait_for("Welcome to department 1"));
    // Nothing clears raw() in this test, so the search covers the whole call so far.
    EXPECT_EQ(b.caller.raw().find("Enter the Department #"), std::string::npos);
    EXPECT_NE(b.caller.raw().find("\xB1\xB1\xB1"), std::string::npos);  // the bands are drawn
    b.at("Press (Enter) to continue:", "\r");
    b.at("ONLY SHOP", "");
    b.at("Enter your Choice >", "Q\r");
    EXPECT_TRUE(b.caller.wait_for("Closing the Door!"));
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
}

TEST(StoreSession, CarrierLossAtTheMainMenuEndsWithoutTheClosingScreen) {
    Board b;
    Store s;
    s.depts = numbered(1);
    b.write(s);
    b.start();
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "\r");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "");
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
    qtest::HostRecord sys = b.host.read_sys();
    ASSERT_EQ(sys.bytes().size(), 128u);
    // 119 is the rest of the 128-byte record after the first 9 bytes. A normal exit keeps fields
    // in this range, as the first test checks.
    EXPECT_EQ(sys.bytes().substr(9), std::string(119, ' '));  // ended abnormally
}

TEST(StoreSession, CarrierLossAtTheAnsiQuestionEndsTheCall) {
    Board b;
    b.host.sys.byte(11, 'N');
    Store s;
    s.depts = numbered(2);
    b.write(s);
    b.start();
    ASSERT_TRUE(b.caller.wait_for("Do you want ANSI graphics?  (y/n)"));
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0);  // not asked again and again
    EXPECT_EQ(b.caller.raw().find("Head One"), std::string::npos);
}

TEST(StoreSession, CarrierLossDuringACommentClosesTheRecord) {
    Board b;
    Store s;
    s.depts = numbered(1);
    b.write(s);
    b.start();
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "\r");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "C\r");
    b.at("Enter your comment", "Line one\r");
    ASSERT_TRUE(b.caller.wait_for_output("Line one"));
    b.caller.send("half a li");  // the hang-up cuts this line off: it is kept as typed
    // Waiting for the text to come back shows that the door has read the keys before the line
    // drops. Without this, the hang-up could overtake them.
    ASSERT_TRUE(b.caller.wait_for_output("half a li"));
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
    std::string comment = b.dir.read("COMMENT.DAT");
    // The unfinished line gets its own line end, then the empty line and closing rule follow, so
    // the record has the same shape as one the caller ended.
    std::string want =
        rule49 + "\r\nUser : JOHN DOE\r\nLine one\r\nhalf a li\r\n\r\n" + rule49 + "\r\n";
    EXPECT_EQ(comment.substr(0, want.size()), want) << comment;
    EXPECT_EQ(comment.find('\xE3'), std::string::npos) << comment;
}

// Each case breaks one limit and keeps the other value acceptable, so the message can be tied to
// its cause. A fresh Board per case keeps the files apart.
TEST(StoreSession, ConfigurationThatDoesNotFitTheTablesIsRefused) {
    struct Case {
        int address_count;
        int departments;
        std::string says;
    } cases[] = {
        {1, 27, "Store configuration file QUORVAL.CNF: the number of departments (27)"},
        {7, 2, "Store configuration file QUORVAL.CNF: the number of address questions (7)"},
    };
    for (const auto& tc : cases) {
        Board b;
        Store s;
        s.address_count = tc.address_count;
        s.depts = numbered(tc.departments);
        b.write(s);
        // Taken after write() and before start(), so it records the host files as the door will
        // find them.
        qtest::HostFilesKept kept(b.dir);
        b.start();
        EXPECT_EQ(b.caller.wait_exit(40000), 99) << b.caller.console_output();
        kept.expect_untouched();
        EXPECT_NE(b.host.door_err().find(tc.says), std::string::npos) << b.host.door_err();
        // The refusal comes before the caller is shown the title screen.
        EXPECT_EQ(b.caller.raw().find("Head One"), std::string::npos);
    }
}

}  // namespace
