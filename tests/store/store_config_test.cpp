// The store configuration reader: line order, the count rules, the text cuts, the card
// list, and the refusals of counts that do not fit the tables.
#include "store/store_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doorkit/host/door_state.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the configuration reader over complete files, mostly held in memory and twice loaded from
// disk. config() and standard() assemble the lines, parse() clears the global store_config and
// hands them to the reader through next_line(), and the tests then inspect store_config and how
// far next has moved. The reader returns an empty string on success and a message when it refuses
// a count. Since the lines are known by position alone up to the last department, the counts for
// address questions and departments decide what the lines after them mean, which is why so many
// cases vary them.
struct Lines {
    std::vector<std::string> lines;
    std::size_t next = 0;
};

Str255 next_line(void* context) {
    auto& l = *static_cast<Lines*>(context);
    // A missing line reads as empty and next does not move, so a test can tell how many real lines
    // were taken.
    if (l.next >= l.lines.size()) return Str255();
    return Str255(l.lines[l.next++]);
}

// A whole file, lines 1 to 8 fixed; the rest as given.
std::vector<std::string> config(std::vector<std::string> tail) {
    std::vector<std::string> v = {"I", "The Board", "Ann",      "Sysop",
                                  "",  "Heading1",  "Heading2", "Heading3"};
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Address count, prompts, note, utility dir, remit x3, card line, dept count, pairs.
std::vector<std::string> standard(std::string note = "nul", std::string util = "C:\\UTIL",
                                  std::string cards = "MV",
                                  std::vector<std::string> depts = {"1", "Books", "C:\\BOOKS"}) {
    std::vector<std::string> t = {"2", "Street", "City", note, util, "R1", "R2", "R3", cards};
    t.insert(t.end(), depts.begin(), depts.end());
    return config(t);
}

Str255 parse(Lines& l) {
    // The configuration is global, and a file without an optional line would otherwise be checked
    // against what an earlier case left there.
    clear_store_config();
    return parse_store_config(next_line, &l, "QUORVAL.CNF");
}

TEST(StoreConfig, ReadsEveryLineInOrder) {
    Lines l{standard()};
    ASSERT_TRUE(parse(l).empty());
    const StoreConfig& c = store_config;
    EXPECT_EQ(c.comm_driver_line, "I");
    EXPECT_EQ(c.bbs_name, "The Board");
    EXPECT_EQ(c.sysop_first_name, "Ann");
    EXPECT_EQ(c.sysop_last_name, "Sysop");
    EXPECT_EQ(c.heading_lines[2], "Heading3");
    EXPECT_EQ(c.address_prompt_count, 2);
    EXPECT_EQ(c.address_prompts[1], "City");
    EXPECT_EQ(c.remit_to_lines[0], "R1");
    EXPECT_EQ(c.remit_to_lines[2], "R3");
    EXPECT_EQ(c.department_count, 1);
    EXPECT_EQ(c.departments[0].name, "Books");
    EXPECT_EQ(c.departments[0].location, "C:\\BOOKS\\");
    EXPECT_EQ(l.next, l.lines.size());
}

// The optional line after the last department names the key that seals card orders;
// any other line there is ignored, as before.
TEST(StoreConfig, OrderKeyLineAfterTheDepartments) {
    for (const auto& [line, want] : std::vector<std::pair<std::string, std::string>>{
             {"SEAL=C:\\KEYS\\ORDERS.PUB  ", "C:\\KEYS\\ORDERS.PUB"},
             {"ignored", ""},
             {"seal=lower case is no marker", ""}}) {
        std::vector<std::string> v = standard();
        v.push_back(line);
        Lines l{v};
        ASSERT_TRUE(parse(l).empty());
        // The marker must be in capitals and the blanks after the path are trimmed. A line that is
        // not recognised leaves the field empty without making the file a bad one.
        EXPECT_EQ(store_config.order_key_file, want) << line;
    }
}

// The order notice program's line sits after the last department too, before or after
// the key's; each is taken once, and a line of neither kind ends them.
TEST(StoreConfig, NotifyLineBesideTheOrderKeyLine) {
    struct Case {
        std::vector<std::string> extra;
        std::string key, notify;
    } cases[] = {
        {{"NOTIFY=/usr/local/bin/order-notice  "}, "", "/usr/local/bin/order-notice"},
        {{"NOTIFY=C:\\BIN\\NOTE", "SEAL=K.PUB"}, "K.PUB", "C:\\BIN\\NOTE"},
        {{"SEAL=K.PUB", "NOTIFY=note"}, "K.PUB", "note"},
        {{"ignored", "NOTIFY=note"}, "", ""},
        {{"notify=lower case is no marker"}, "", ""},
        {{"NOTIFY=first", "NOTIFY=second"}, "", "first"},
    };
    // In the fourth case the search ends at "ignored", so the NOTIFY line behind it is not
    // reached. In the last case the second NOTIFY does not replace the first.
    for (const Case& c : cases) {
        std::vector<std::string> v = standard();
        v.insert(v.end(), c.extra.begin(), c.extra.end());
        Lines l{v};
        ASSERT_TRUE(parse(l).empty());
        EXPECT_EQ(store_config.order_key_file, c.key) << c.extra[0];
        EXPECT_EQ(store_config.notify_program, c.notify) << c.extra[0];
    }
}

TEST(StoreConfig, CountsTakeDigitsOnly) {
    struct Case {
        std::string line;
        int prompts;  // lines read for the address questions
    } cases[] = {{"3 lines", 3}, {"0", 1}, {"", 1}, {"x6", 6}, {"0 2", 2}};
    // Everything but digits is skipped before the number is read: "3 lines" is 3, "x6" is 6, and
    // "0 2" becomes 02, which is 2. A line that gives 0, or has no digits, still has one address
    // question read after it.
    for (const auto& tc : cases) {
        std::vector<std::string> t = {tc.line};
        for (int i = 0; i < tc.prompts; ++i) t.push_back("Q" + std::to_string(i + 1));
        // The lines that follow the questions, from the order note to one department. If the
        // reader took one question too many or too few, these would all shift and the department
        // would not be called Only.
        for (auto s : {"note", "U\\", "R1", "R2", "R3", "N", "1", "Only", "D:\\X\\"})
            t.push_back(s);
        Lines l{config(t)};
        ASSERT_TRUE(parse(l).empty()) << tc.line;
        EXPECT_EQ(store_config.address_prompts[tc.prompts - 1], "Q" + std::to_string(tc.prompts))
            << tc.line;
        EXPECT_EQ(store_config.departments[0].name, "Only") << tc.line;
    }
    // A department count line of 1, a space and 2 reads as 12.
    std::vector<std::string> depts = {"1 2"};
    // Twelve full pairs are needed: were the line read as 1, the reader would stop after Dept 1
    // and the twelfth location would stay empty.
    for (int i = 1; i <= 12; ++i) {
        depts.push_back("Dept " + std::to_string(i));
        depts.push_back("C:\\D" + std::to_string(i));
    }
    Lines l{standard("nul", "U", "N", depts)};
    ASSERT_TRUE(parse(l).empty());
    EXPECT_EQ(store_config.department_count, 12);
    EXPECT_EQ(store_config.departments[11].location, "C:\\D12\\");
}

TEST(StoreConfig, OrderNoteAndUtilityDirectory) {
    struct Case {
        std::string note, want_note, util, want_util;
    } cases[] = {
        {"NUL", "", "C:\\UTIL", "C:\\UTIL\\"},
        {"nUl", "", "C:\\UTIL\\", "C:\\UTIL\\"},
        {"nul ", "NUL ", "", "\\"},
        {"Checks payable to Ann", "CHECKS PAYABLE TO ANN", "u", "u\\"},
        {std::string(45, 'x'), std::string(40, 'X'), "/opt/u/", "/opt/u/\\"},
    };
    // The note is put in capitals and cut to 40 characters. Only the bare word NUL, in any case,
    // means no note; with a blank after it, it is kept as text. The directory gains a backslash
    // unless it already ends in one, so an empty line becomes a lone backslash and "/opt/u/" ends
    // in both kinds of slash.
    for (const auto& tc : cases) {
        Lines l{standard(tc.note, tc.util)};
        ASSERT_TRUE(parse(l).empty());
        EXPECT_EQ(store_config.order_note, tc.want_note) << tc.note;
        EXPECT_EQ(store_config.utility_dir, tc.want_util) << tc.util;
    }
}

TEST(StoreConfig, CardLineAndNames) {
    struct Case {
        std::string line, want_line, names;
        bool enabled;
    } cases[] = {
        {"N", "N", "", false},
        {"n", "N", "", false},
        {"nA", "nA", "American Exp. ,", true},
        {"MV", "MV", "Visa, MasterCard, ", true},
        {"mm", "mm", "MasterCard, MasterCard, ", true},
        {"VSDx", "VSDx", "Diners, Discover, Visa, ", true},
        {"", "", "", true},
        {"NV", "NV", "Visa, ", false},
    };
    // A capital N in first place turns card orders off, and a lone n is stored as N, so it does
    // the same; "nA" keeps its small n and stays on. The names are built with the last letter's
    // first: VSDx skips the x, then gives Diners, Discover, Visa. Repeated letters repeat the
    // name, NV still lists Visa although orders are off, and an empty line leaves orders on with
    // no names.
    for (const auto& tc : cases) {
        Lines l{standard("nul", "U", tc.line)};
        ASSERT_TRUE(parse(l).empty());
        EXPECT_EQ(store_config.card_line, tc.want_line) << tc.line;
        EXPECT_EQ(store_config.card_names, tc.names) << tc.line;
        EXPECT_EQ(card_orders_enabled(), tc.enabled) << tc.line;
    }
}

TEST(StoreConfig, DepartmentNameAndLocationCuts) {
    std::string name31 = std::string(30, 'N') + "Z";
    std::string loc39 = "C:\\" + std::string(36, 'a');
    std::string loc40 = "C:\\" + std::string(37, 'b');
    std::string loc45 = "C:\\" + std::string(42, 'c');
    // Names keep 30 characters and locations 40, the backslash included. The 39-character location
    // just fits with its backslash, the 40-character one has no room for it, and the 45-character
    // one loses its last five.
    Lines l{standard("nul", "U", "N",
                     {"4", name31, loc39, "Two", "C:\\TWO\\", "Three", loc40, "Four", loc45})};
    ASSERT_TRUE(parse(l).empty());
    const auto* d = store_config.departments;
    EXPECT_EQ(d[0].name, std::string(30, 'N'));  // the rest of the line is dropped
    EXPECT_EQ(d[0].location, loc39 + "\\");      // the next line is still the location
    EXPECT_EQ(d[1].location, "C:\\TWO\\");
    EXPECT_EQ(d[2].location, loc40);  // full: no room for the backslash
    EXPECT_EQ(d[3].location, loc45.substr(0, 40));
    EXPECT_TRUE(d[4].name.empty());
}

TEST(StoreConfig, MissingLinesReadEmpty) {
    Lines l{config({"1", "Only question"})};
    // The file is ten lines long, so the directory, the card line and the department count all
    // come from empty reads. The fields filled before the refusal keep their values, which the
    // checks below use.
    Str255 refused = parse(l);
    // Everything after the question is missing: the department count reads as 0.
    EXPECT_NE(refused.view().find("number of departments (0)"), std::string_view::npos);
    EXPECT_EQ(store_config.utility_dir, "\\");
    EXPECT_TRUE(card_orders_enabled());  // an empty card line counts as on
}

TEST(StoreConfig, RefusesCountsOutsideTheTables) {
    struct Case {
        std::vector<std::string> lines;
        std::string says;
        std::size_t lines_read;
    } cases[] = {
        {standard("nul", "U", "N", {"0"}), "number of departments (0) is not 1 to 26", 18},
        {standard("nul", "U", "N", {"27", "A", "B"}), "number of departments (27)", 18},
        {standard("nul", "U", "N", {"none", "A", "B"}), "number of departments (0)", 18},
        {config({"7", "A", "B", "C", "D", "E", "F", "G"}), "address questions (7) is above 6", 9},
    };
    for (const auto& tc : cases) {
        Lines l{tc.lines};
        std::string refused = parse(l).str();
        EXPECT_EQ(refused.rfind("Store configuration file QUORVAL.CNF: ", 0), 0u) << refused;
        EXPECT_NE(refused.find(tc.says), std::string::npos) << refused;
        EXPECT_EQ(l.next, tc.lines_read) << refused;  // nothing read past the count
    }
}

TEST(StoreConfig, LoadsADosTextFile) {
    qtest::TempDir dir;
    dir.write("QUORVAL.CNF",
              "B\r\nBoard\r\nAnn\r\nSysop\r\n\r\nH1\r\nH2\r\nH3\r\n1\r\nName?\r\nnul\r\n"
              "C:\\U\r\nR1\r\nR2\r\nR3\r\nvm\r\n2\r\nTools\r\nC:\\T\r\nToys\r\nC:\\Y\\\r\n"
              "ignored\r\n\x1A");
    // The configuration is named without a directory, so the test has to work from inside the
    // temporary one. The old directory is put back straight after the load, before the temporary
    // one goes away.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    door.config_file_name = "QUORVAL.CNF";
    clear_store_config();
    load_store_config();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(store_config.bbs_name, "Board");
    EXPECT_EQ(store_config.address_prompts[0], "Name?");
    // The card line is "vm": small letters count too, and the last one is listed first.
    EXPECT_EQ(store_config.card_names, "MasterCard, Visa, ");
    EXPECT_EQ(store_config.department_count, 2);
    EXPECT_EQ(store_config.departments[0].location, "C:\\T\\");
    EXPECT_EQ(store_config.departments[1].name, "Toys");
    EXPECT_EQ(store_config.departments[1].location, "C:\\Y\\");
}

}  // namespace

namespace {

// Long lines, odd bytes and a file that stops early, through the real file layer.
TEST(StoreConfig, LoadsAnUntidyFile) {
    qtest::TempDir dir;
    const char odd[] = "Odd \x01\xFF bytes\0kept";
    // The length is given because the text holds a zero byte: built from the pointer alone, the
    // string would end before "kept". The 1 taken off is the closing zero that the compiler adds.
    std::string heading(odd, sizeof odd - 1);
    dir.write("odd.cnf", "H\r\n" + std::string(300, 'x') + "\r\nAnn\nSysop\r\n\r\n" + heading +
                             "\r\nH2\r\nH3\r\n2 questions\r\nQ1\r\nQ2\r\nNul\r\nC:\\U\\\r\n"
                             "R1\r\nR2\r\nR3\r\nn\r\n02\r\nTools\r\nC:\\T");
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    door.config_file_name = "odd.cnf";
    clear_store_config();
    load_store_config();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(store_config.bbs_name, std::string(255, 'x'));  // the rest of the line skipped
    EXPECT_EQ(store_config.sysop_first_name, "Ann");          // a bare LF ends a line too
    EXPECT_EQ(store_config.heading_lines[0], heading);
    EXPECT_EQ(store_config.address_prompts[1], "Q2");
    EXPECT_TRUE(store_config.order_note.empty());
    EXPECT_FALSE(card_orders_enabled());
    // The count keeps the 2 from the file although only one department follows it; the second is
    // made up of empty reads.
    EXPECT_EQ(store_config.department_count, 2);
    EXPECT_EQ(store_config.departments[0].location, "C:\\T\\");  // last line, no line end
    EXPECT_TRUE(store_config.departments[1].name.empty());       // missing: empty
    EXPECT_EQ(store_config.departments[1].location, "\\");
}

}  // namespace
