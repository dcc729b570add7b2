// The file quorsetup writes: the door's line order, DOS line ends, and failures.
#include "setup/config_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace setup {
namespace {

SetupLines answers_of(const std::vector<std::string>& lines) {
    SetupLines a;
    clear_setup_lines(a);
    for (const auto& l : lines) add_setup_line(a, l);
    return a;
}

TEST(ConfigLayout, AnswersLandOnTheDoorsLines) {
    const SetupLines a = answers_of({
        "STORE.CNF",
        "Bios",
        "My BBS",
        "Ann",
        "Lee",
        "",
        "Slogan",
        "My BBS, Town",
        "555-1234",
        "02",
        "Street?",
        "City?",
        "AV",
        "02",
        "Books",
        "D:\\BOOKS",
        "Tools",
        "/srv/tools",
    });
    const std::vector<std::string> expected = {
        "Bios",         "My BBS",    "Ann",          "Lee",        "",      "Slogan",
        "My BBS, Town", "555-1234",  "02",           "Street?",    "City?", "NUL",
        "/opt/q/tools", "My BBS",    "My BBS, Town", "555-1234",   "AV",    "02",
        "Books",        "D:\\BOOKS", "Tools",        "/srv/tools",
    };
    EXPECT_EQ(config_file_lines(a, "/opt/q/tools"), expected);
}

TEST(ConfigLayout, DefaultsGiveTwentyFiveLines) {
    // 21 answers (3 empty address lines, 3 empty departments); the file drops the name
    // and adds order note, utility directory, three remit-to lines.
    const SetupLines a = answers_of({"QUORVAL.CNF", "Interrupt", "B",  "F", "L", "", "1",
                                     "2",           "3",         "03", "",  "",  "", "",
                                     "03",          "",          "",   "",  "",  "", ""});
    ASSERT_EQ(a.line_index, 21);
    const auto lines = config_file_lines(a, "/t");
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "Interrupt");
    EXPECT_EQ(lines[12], "NUL");
    EXPECT_EQ(lines[13], "/t");
    EXPECT_EQ(lines[17], "");  // no card letters typed
    EXPECT_EQ(lines[18], "03");
}

TEST(ConfigLayout, TableHoldsFiftyAnswersOfAtMost255) {
    SetupLines a;
    clear_setup_lines(a);
    for (int i = 0; i < SetupLines::capacity; ++i) EXPECT_TRUE(add_setup_line(a, "x"));
    EXPECT_FALSE(add_setup_line(a, "one too many"));
    clear_setup_lines(a);
    add_setup_line(a, std::string(300, 'y'));
    EXPECT_EQ(a.lines[1].size(), 255u);
}

TEST(ConfigFile, WritesDosLinesAndOverwrites) {
    qtest::TempDir dir;
    dir.write("Q.CNF", "old contents that are longer than the new ones\r\n");
    std::string error;
    ASSERT_TRUE(write_config_file(dir.file("Q.CNF"), {"Interrupt", "", "NUL"}, error)) << error;
    EXPECT_EQ(dir.read("Q.CNF"), "Interrupt\r\n\r\nNUL\r\n");
}

TEST(ConfigFile, DriveLetterAndBackslashes) {
    qtest::TempDir dir;
    dir.mkdir("BBS");
    setenv("DOOR_DRIVE_Q", dir.path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(write_config_file("q:\\BBS\\STORE.CNF", {"Bios"}, error)) << error;
    EXPECT_EQ(dir.read("BBS/STORE.CNF"), "Bios\r\n");
    unsetenv("DOOR_DRIVE_Q");
    EXPECT_FALSE(write_config_file("q:\\BBS\\STORE.CNF", {"Bios"}, error));
    EXPECT_NE(error.find("DOOR_DRIVE_Q"), std::string::npos) << error;
}

TEST(ConfigFile, CannotCreateSaysWhy) {
    qtest::TempDir dir;
    std::string error;
    EXPECT_FALSE(write_config_file(dir.file("missing/Q.CNF"), {"x"}, error));
    EXPECT_NE(error.find("missing/Q.CNF"), std::string::npos) << error;
    EXPECT_FALSE(write_config_file("", {"x"}, error));
}

}  // namespace
}  // namespace setup
