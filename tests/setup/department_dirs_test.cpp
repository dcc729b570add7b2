// The departments' directories: which are missing (found as the door finds them), the
// offer to create them, and what a created one holds.
#include "setup/department_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "setup/console.h"
#include "setup/setup_dialogue.h"
#include "tests/support/temp_dir.h"

namespace setup {
namespace {

// Answers with one address question and these (name, location) departments.
SetupLines answers_with(const std::vector<std::pair<std::string, std::string>>& departments) {
    SetupLines a;
    clear_setup_lines(a);
    for (const char* l : {"S.CNF", "Bios", "B", "F", "L", "", "1", "2", "3", "01", "Addr", "AV"})
        add_setup_line(a, l);
    add_setup_line(a, std::to_string(departments.size()));
    for (const auto& [name, location] : departments) {
        add_setup_line(a, name);
        add_setup_line(a, location);
    }
    return a;
}

TEST(DepartmentDirs, MissingOnesAreFoundAsTheDoorLooks) {
    qtest::TempDir dir;
    dir.mkdir("store/books");
    dir.write("store/afile", "x");
    setenv("DOOR_DRIVE_S", dir.file("store").c_str(), 1);
    unsetenv("DOOR_DRIVE_Y");
    // Of the six departments, two are reported missing (2 and 6), two give a note because creating
    // a directory would not help (4 and 5), and two pass without a word (1 and 3).
    const SetupLines a = answers_with({
        {"Books", "S:\\BOOKS\\"},           // exists, in another case: the door finds it
        {"Games", "S:\\GAMES"},             // missing
        {"Empty", ""},                      // no location: nothing to check
        {"File", dir.file("store/afile")},  // a file where the directory should be
        {"Far", "Y:\\FAR"},                 // a drive with no mapping
        {"Deep", dir.file("store/new/deep/")},
    });
    std::vector<std::string> notes;
    const auto missing = missing_department_dirs(a, notes);
    unsetenv("DOOR_DRIVE_S");
    ASSERT_EQ(missing.size(), 2u);
    // Numbers count from 1 and keep the department's place in the answers, so the second missing
    // entry below is number 6, not 2.
    EXPECT_EQ(missing[0].number, 2);
    EXPECT_EQ(missing[0].name, "Games");
    // The path is the resolved one: the drive is replaced by its mapped directory, and a part with
    // no match on disk keeps the capitals it was typed in.
    EXPECT_EQ(missing[0].path, dir.file("store/GAMES"));
    EXPECT_EQ(missing[1].number, 6);
    // The trailing slash is gone, and a path whose parent is missing too still counts as one that
    // can be created.
    EXPECT_EQ(missing[1].path, dir.file("store/new/deep"));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("is not a directory"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("DOOR_DRIVE_Y"), std::string::npos) << notes[1];
}

TEST(DepartmentDirs, CreatedWithItsSkeletonAndNothingOverwritten) {
    qtest::TempDir dir;
    // Neither a nor a/b exists yet, so creating the department has to make the parents as well.
    DepartmentDir d{1, "Books", "", dir.file("a/b/books")};
    std::string report;
    ASSERT_TRUE(create_department_dir(d, report)) << report;
    EXPECT_EQ(report, "created " + dir.file("a/b/books") +
                          " with dept.scr, describ.lst, prices.lst, howto.lst");
    for (const char* file : skeleton_files) {
        const std::string text = dir.read(std::string("a/b/books/") + file);
        EXPECT_EQ(text, skeleton_text(file, "Books")) << file;
        EXPECT_NE(text.find(file), std::string::npos) << file << " says what it is";
        EXPECT_NE(text.find("\r\n"), std::string::npos) << file << " is a DOS text";
        // Walks from one line end to the next and measures what lies between, without the CR LF.
        // The limit is 79 characters a line; text after the last line end is not measured.
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
             at = end + 2)
            EXPECT_LE(end - at, 79u) << file << " fits the caller's screen";
    }
    EXPECT_NE(dir.read("a/b/books/dept.scr").find("Books"), std::string::npos);
    EXPECT_NE(dir.read("a/b/books/prices.lst").find("price"), std::string::npos);

    // The second call finds the directory and its files in place. It must still succeed, and the
    // owner's price list must come through unchanged.
    dir.write("a/b/books/prices.lst", "MY PRICES\r\n");
    ASSERT_TRUE(create_department_dir(d, report)) << report;
    EXPECT_EQ(dir.read("a/b/books/prices.lst"), "MY PRICES\r\n");
}

TEST(DepartmentDirs, OfferedOneByOne) {
    qtest::TempDir dir;
    const SetupLines a = answers_with(
        {{"Books", dir.file("books")}, {"Games", dir.file("games")}, {"Toys", dir.file("toys")}});
    std::vector<std::string> seen;
    // The lambda below captures nothing, so it cannot reach the local vector; a static pointer can
    // be used without a capture.
    static std::vector<std::string>* rows = nullptr;
    rows = &seen;
    // The keys split as Enter for Books (takes the offered Y), n and Enter for Games, y and Enter
    // for Toys. That leaves departments 1 and 3 wanted.
    console_reset_for_test({key_enter, 'n', key_enter, 'y', key_enter});
    // Runs as the console waits for a key, so seen[0] shows the first question before anything has
    // been answered.
    console.on_key_wait = [] { rows->push_back(screen_row(20) + "|" + screen_row(23)); };
    std::vector<std::string> notes;
    const auto wanted = offer_department_dirs(a, notes);
    ASSERT_EQ(wanted.size(), 2u) << "Enter is yes, n is no";
    EXPECT_EQ(wanted[0].name, "Books");
    EXPECT_EQ(wanted[1].name, "Toys");
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Department 1 (Books): " + dir.file("books") +
                           " does not exist.|Create it with skeleton display files (Y/N)? Y");
    EXPECT_EQ(screen_row(20), "");
    EXPECT_EQ(screen_row(23), "");
    EXPECT_FALSE(dir.exists("books")) << "nothing is created before the file is written";
}

}  // namespace
}  // namespace setup
