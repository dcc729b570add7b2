// An existing store file: read by the door's rules (refused as the door refuses it), its
// values offered at every question, and written back byte for byte where nothing changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/config_reader.h"
#include "setup/config_writer.h"
#include "setup/console.h"
#include "setup/setup_dialogue.h"
#include "tests/support/temp_dir.h"

namespace setup {
namespace {

// The line end follows every line, the last one too; a caller that wants none there has to take it
// off itself.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
}

// A store as quorsetup writes it: 3 address questions, 2 departments.
const std::vector<std::string> written_lines = {"Interrupt",
                                                "Night Owl",
                                                "Joan",
                                                "Moe",
                                                "",
                                                "Open all night",
                                                "Night Owl, Dover",
                                                "555-0101",
                                                "03",
                                                "Street",
                                                "City",
                                                "Zip",
                                                "NUL",
                                                "/opt/quorval/libexec/quorval",
                                                "Night Owl",
                                                "Night Owl, Dover",
                                                "555-0101",
                                                "MV",
                                                "02",
                                                "Books",
                                                "/srv/bbs/books",
                                                "Games",
                                                "/srv/bbs/games"};

// The keys for one answer. The first character typed into a field replaces the default, so nothing
// has to be deleted beforehand.
std::vector<int> typed(const std::string& text) {
    std::vector<int> keys(text.begin(), text.end());
    keys.push_back(key_enter);
    return keys;
}

std::vector<int> concat_keys(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Accepts n defaults in a row and then plays the given keys, which puts them at question n + 1.
std::vector<int> enters(int n, std::vector<int> then = {}) {
    std::vector<int> keys(static_cast<std::size_t>(n), key_enter);
    keys.insert(keys.end(), then.begin(), then.end());
    return keys;
}

// Runs the dialogue in process on the file with these keys (Enter once they run out)
// and returns what would be written.
struct DialogueRun {
    SetupLines answers;
    // Takes the default file name in, and afterwards holds the file that was read and the message
    // if it was refused.
    Dialogue dialogue;
    std::string bytes;
};
DialogueRun run_dialogue(const qtest::TempDir& dir, const std::string& name,
                         std::vector<int> keys) {
    // The order matters: the file name default and the key queue must be set before
    // collect_answers asks its first question, and the bytes can only be built from the finished
    // answers together with the existing file.
    DialogueRun r;
    r.dialogue.file_name_default = dir.file(name);
    console_reset_for_test(std::move(keys));
    collect_answers(r.answers, r.dialogue);
    // The directory is a marker. It shows up in the bytes of a new store only; an existing file
    // keeps its own utility line, so the round trips would fail if this text got in.
    r.bytes = config_file_bytes(r.answers, "/unused/utility/dir", r.dialogue.existing);
    return r;
}

struct RoundTrip {
    const char* name;
    std::string bytes;
};

std::vector<RoundTrip> round_trips() {
    // Starts from the plain store and changes single lines to forms a person might type. Each of
    // them must come back as it was written, not in the form quorsetup would give it.
    std::vector<std::string> hand = written_lines;
    hand[0] = "interrupt driver";     // the door looks at the first letter
    hand[1] = std::string(60, 'B');   // longer than the 40-wide field
    hand[5] = std::string(300, 'h');  // longer than the door keeps
    hand[8] = "3 lines";              // the door reads the digits
    hand[17] = "mv";                  // small letters
    hand[18] = "2";
    // Keeps the first 18 lines, up to and including the cards line, then puts in a new count and
    // 12 name and location pairs, 43 lines in all.
    std::vector<std::string> twelve(written_lines.begin(), written_lines.begin() + 18);
    twelve.push_back("12");
    for (int j = 1; j <= 12; ++j) {
        twelve.push_back("Dept " + std::to_string(j));
        twelve.push_back("D:\\DEPT" + std::to_string(j) + "\\");
    }
    // Keeps the first 8 lines, up to the phone number. The order note, utility directory and
    // remit-to lines that follow the six questions are the owner's own, none of them what
    // quorsetup would put there, and the dialogue never asks for them.
    std::vector<std::string> six(written_lines.begin(), written_lines.begin() + 8);
    for (const char* l : {"06", "A1", "A2", "A3", "A4", "A5", "A6", "Ships in 3 days", "C:\\UTIL\\",
                          "PO Box 1", "Dover", "DE 19901", "n", "01", "Only", "ONLY\\"})
        six.push_back(l);
    // Line ends of a lone CR must be recognised and written back as they are, with no LF added.
    std::string cr_only = joined(written_lines, "\r");
    cr_only.pop_back();  // and no line end after the last line
    return {
        {"AsQuorsetupWritesIt", joined(written_lines)},
        {"HandEditedWithLfEnds", joined(hand, "\n")},
        {"CrEndsAndNoneAfterTheLastLine", cr_only},
        {"NotesAfterTheLastDepartment",
         joined(written_lines) + "\x1A" + "notes the door never reads\r\n"},
        {"SealAndNotifyLinesAfterTheLastDepartment",
         joined(written_lines) + "NOTIFY=/usr/local/bin/order-notice\r\nSEAL=C:\\ORDERS.PUB\r\n"},
        {"TwelveDepartments", joined(twelve)},
        {"SixAddressLinesNoCardsOwnLines", joined(six)},
    };
}

TEST(ExistingStore, EnterAtEveryQuestionGivesTheSameBytes) {
    for (const RoundTrip& c : round_trips()) {
        qtest::TempDir dir;
        dir.write("S.CNF", c.bytes);
        // With an empty queue each question gets Enter, so the defaults alone decide the answers.
        const DialogueRun r = run_dialogue(dir, "S.CNF", {});
        EXPECT_TRUE(r.dialogue.existing.present) << c.name << ": " << r.dialogue.read_message;
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
        // A beep would mean that a default taken from the file was refused by its own field, such
        // as the 12 departments or the count written as "3 lines".
        EXPECT_EQ(console.beeps, 0) << c.name;
    }
}

TEST(ExistingStore, ItsValuesAreTheDefaults) {
    qtest::TempDir dir;
    dir.write("S.CNF", joined(written_lines));
    const DialogueRun r = run_dialogue(dir, "S.CNF", {});
    // The file's name, then each line the dialogue asks for: all but the order note, the
    // utility directory and the remit-to lines (lines 13 to 17).
    std::vector<std::string> expected = {dir.file("S.CNF")};
    expected.insert(expected.end(), written_lines.begin(), written_lines.begin() + 12);
    expected.insert(expected.end(), written_lines.begin() + 17, written_lines.end());
    ASSERT_EQ(expected.size(), 19u);
    // The length is checked before the loop: the file name, 12 lines before the order note and 6
    // from the cards line on make 19. The answers are stored from index 1, the expected list from
    // 0.
    ASSERT_EQ(r.answers.line_index, static_cast<int>(expected.size()));
    for (int i = 0; i < r.answers.line_index; ++i)
        EXPECT_EQ(r.answers.lines[i + 1], expected[i]) << i + 1;
}

// Each change touches its own lines only; the lines never asked for stay as they were.
TEST(ExistingStore, ChangesTouchTheirLinesOnly) {
    // Builds the expected file by taking out `remove` lines at the 0-based index `at` and putting
    // the new ones in the same place. The lines come in by value, so the shared written_lines
    // stays as it is for the next case.
    auto with = [](std::vector<std::string> lines, int at, std::vector<std::string> replace,
                   int remove = 0) {
        lines.erase(lines.begin() + at, lines.begin() + at + remove);
        lines.insert(lines.begin() + at, replace.begin(), replace.end());
        return joined(lines);
    };
    // The number passed to enters counts questions, not file lines. Sixteen Enters cover the file
    // name, driver, BBS name, two owner names, three headings, address count, three addresses,
    // cards, department count and the first department's two fields, so the typed text lands on
    // the second department's name.
    struct Case {
        const char* name;
        std::vector<int> keys;
        std::string expected;
    } cases[] = {
        // Questions: file, driver, BBS, first, last, 3 headings, count, 3 addresses,
        // cards, department count, then name and location by turns.
        {"SecondDepartmentName", enters(16, typed("Toys")), with(written_lines, 21, {"Toys"}, 1)},
        {"Driver", enters(1, typed("2")), with(written_lines, 0, {"Bios"}, 1)},
        {"FewerAddressLines", enters(8, typed("2")),
         with(written_lines, 8, {"02", "Street", "City"}, 4)},
        {"MoreAddressLines", enters(8, concat_keys(typed("4"), enters(3, typed("Phone")))),
         with(written_lines, 8, {"04", "Street", "City", "Zip", "Phone"}, 4)},
        {"ThirdDepartment",
         enters(13, concat_keys(typed("3"),
                                enters(4, concat_keys(typed("Music"), typed("/srv/bbs/music"))))),
         with(written_lines, 18,
              {"03", "Books", "/srv/bbs/books", "Games", "/srv/bbs/games", "Music",
               "/srv/bbs/music"},
              5)},
        {"NoCards", enters(12, typed("n")), with(written_lines, 17, {"NUL"}, 1)},
    };
    // Each case starts from a fresh copy of the store, and the whole file is compared, so a change
    // that spills over into another line fails as well.
    for (const Case& c : cases) {
        qtest::TempDir dir;
        dir.write("S.CNF", joined(written_lines));
        const DialogueRun r = run_dialogue(dir, "S.CNF", c.keys);
        EXPECT_EQ(r.bytes, c.expected) << c.name;
    }
}

// The door reads no address question for a count of 0 but one line all the same; the
// dialogue asks for 1 to 6, so that line becomes question 1 and only the count changes.
TEST(ExistingStore, NoAddressQuestionsBecomeOne) {
    std::vector<std::string> lines = written_lines;
    // Takes out the count and its three questions and puts in a count of 00 with a single line
    // after it.
    lines.erase(lines.begin() + 8, lines.begin() + 12);
    lines.insert(lines.begin() + 8, {"00", "the line read for none"});
    qtest::TempDir dir;
    dir.write("S.CNF", joined(lines));
    const DialogueRun r = run_dialogue(dir, "S.CNF", {});
    // The expected file differs from the input in this line only; the line after it keeps its text
    // as question 1.
    lines[8] = "01";
    EXPECT_EQ(r.bytes, joined(lines));
}

TEST(ExistingStore, AFileTheDoorRefusesIsReportedAndTheBuiltInDefaultsOffered) {
    // Each variant breaks one count and leaves the other lines alone. Index 8 is the number of
    // address questions, index 18 the number of departments.
    std::vector<std::string> seven = written_lines;
    seven[8] = "07";
    std::vector<std::string> none = written_lines;
    none[18] = "00";
    std::vector<std::string> too_many = written_lines;
    too_many[18] = "27";
    // The empty file case still needs one byte, since empty bytes stand for a directory here. The
    // \x1A ends the text at once, so both counts read as 0: no address questions is allowed, no
    // departments is not, and the message names the departments.
    struct Case {
        const char* name;
        std::string bytes;  // empty: a directory of that name
        std::string message;
    } cases[] = {
        {"SevenAddressQuestions", joined(seven),
         ": the number of address questions (7) is above 6"},
        {"NoDepartments", joined(none), ": the number of departments (0) is not 1 to 26"},
        {"TwentySevenDepartments", joined(too_many),
         ": the number of departments (27) is not 1 to 26"},
        {"EmptyFile", "\x1A", ": the number of departments (0) is not 1 to 26"},
        {"ADirectory", "", ""},
    };
    for (const Case& c : cases) {
        qtest::TempDir dir;
        if (c.bytes.empty())
            dir.mkdir("S.CNF");
        else
            dir.write("S.CNF", c.bytes);
        std::vector<std::string> row15;
        static std::vector<std::string>* rows = nullptr;
        // A static is initialised once only, so the pointer has to be set again on each pass, or
        // it would point at the vector of the case before.
        rows = &row15;
        DialogueRun r;
        r.dialogue.file_name_default = dir.file("S.CNF");
        // The steps of run_dialogue are written out here because the hook has to be set between
        // the console reset and the first question.
        console_reset_for_test({});
        console.on_key_wait = [] { rows->push_back(screen_row(15)); };
        collect_answers(r.answers, r.dialogue);
        // A file that cannot be opened has a message of its own form; the ones refused for their
        // contents name the file and then the count at fault.
        const std::string expected =
            c.message.empty() ? "Can't open: " + dir.file("S.CNF")
                              : "Store configuration file " + dir.file("S.CNF") + c.message;
        EXPECT_EQ(r.dialogue.read_message, expected) << c.name;
        EXPECT_FALSE(r.dialogue.existing.present) << c.name;
        EXPECT_EQ(r.answers.lines[3], "The Quorval Store BBS") << c.name;
        EXPECT_EQ(r.answers.lines[15], "03") << c.name;
        ASSERT_GE(row15.size(), 2u) << c.name;
        // Entry 0 is the wait at the file name question, before the file has been read; entry 1 is
        // the driver question. The row holds 80 characters, so a message made longer by the
        // temporary path is compared up to there.
        EXPECT_EQ(row15[1].substr(0, expected.size()), expected.substr(0, 80))
            << c.name << ": shown at the driver question";
        EXPECT_EQ(row15.back(), "") << c.name << ": and cleared after it";
    }
}

TEST(ExistingStore, AMissingFileIsANewStore) {
    qtest::TempDir dir;
    const DialogueRun r = run_dialogue(dir, "NEW.CNF", {});
    EXPECT_FALSE(r.dialogue.existing.present);
    // No message here, unlike a name that exists but cannot be read: a missing file is the normal
    // start of a new store.
    EXPECT_EQ(r.dialogue.read_message, "");
    EXPECT_EQ(r.answers.lines[1], dir.file("NEW.CNF"));
    EXPECT_EQ(r.answers.lines[3], "The Quorval Store BBS");
    EXPECT_NE(r.bytes.find("\r\nNUL\r\n/unused/utility/dir\r\n"), std::string::npos);
}

// The door's line rules, line by line.
TEST(ExistingStore, LinesAsTheDoorReadsThem) {
    std::string bytes = joined(written_lines);
    // Replaces the BBS name and its CR LF, 11 characters in all, with a line of 300 characters
    // that ends in LF alone. The heading further down begins with the same words but goes on with
    // a comma, so the search does not stop there.
    bytes.replace(bytes.find("Night Owl\r\n"), 11, std::string(300, 'n') + "\n");
    bytes.insert(bytes.find("Books"), "\x1A");  // the text ends here
    ExistingConfig e;
    std::string message;
    ASSERT_EQ(parse_existing_config(bytes, "S.CNF", e, message), ReadResult::read) << message;
    EXPECT_EQ(e.lines[1].text, std::string(255, 'n'));
    // Two forms are kept of each line: the text cut to 255 characters as the door sees it, and the
    // raw bytes with their own line end, from which an unchanged line can be written back.
    EXPECT_EQ(e.lines[1].raw, std::string(300, 'n') + "\n");
    // The count stands before the \x1A and is read as 2, so the names and locations are looked for
    // past the end of the text and come out empty.
    EXPECT_EQ(e.department_count, 2);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(e.text(e.department_name_line(j)), "");
        EXPECT_EQ(e.lines[e.department_location_line(j)].raw, "") << "read past the text";
    }
    // The tail starts with the \x1A itself. As the department lines have empty raw bytes, raw
    // lines and tail together still give the whole file, with nothing lost or doubled.
    EXPECT_EQ(e.tail,
              "\x1A"
              "Books\r\n/srv/bbs/books\r\nGames\r\n/srv/bbs/games\r\n");
    // Digits are joined over whatever stands between them, so "1 2" is 12 and not 1; a line
    // without digits counts as 0.
    EXPECT_EQ(count_of("1 2"), 12);
    EXPECT_EQ(count_of("3 lines"), 3);
    EXPECT_EQ(count_of("none"), 0);
}

}  // namespace
}  // namespace setup
