// The file quorsetup writes: the door's line order, DOS line ends, an existing file's
// lines kept, and a write that is whole or not at all.
#include "setup/config_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace setup {
namespace {

// Adds the answers in the order given, into a table cleared first; the first one lands in
// lines[1], not lines[0]. The result of add_setup_line is dropped, so a list longer than the
// table's capacity would lose its end without a message.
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
    // The 18 answers become 22 lines: the file name is dropped, and five lines go in after the
    // address questions. Those are the order note (NUL), the utility directory given as the second
    // argument, and the BBS name, heading and phone number copied from expected[1], [6] and [7].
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
    // Checked first because the indices below depend on it. The order note comes at 9 plus the
    // number of address questions, so three questions put NUL at 12 here, while the two questions
    // of the test above put it at 11.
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
    // Filling uses the class's own capacity, so the loop follows a change of the table size; the
    // next add must be refused by its return value.
    for (int i = 0; i < SetupLines::capacity; ++i) EXPECT_TRUE(add_setup_line(a, "x"));
    EXPECT_FALSE(add_setup_line(a, "one too many"));
    // Clearing makes the full table usable again and starts over at lines[1], which is why the
    // long line is looked for there.
    clear_setup_lines(a);
    add_setup_line(a, std::string(300, 'y'));
    // A line that is too long is cut to its first 255 characters instead of being stored whole.
    EXPECT_EQ(a.lines[1].size(), 255u);
}

TEST(ConfigFile, WritesTheBytesAndOverwrites) {
    qtest::TempDir dir;
    // The old text is longer than the new one on purpose: writing over it without dropping the
    // rest would leave its tail behind the new bytes.
    dir.write("Q.CNF", "old contents that are longer than the new ones\r\n");
    std::string error;
    ASSERT_TRUE(write_config_file(dir.file("Q.CNF"), "Interrupt\r\n\r\nNUL\r\n", error)) << error;
    EXPECT_EQ(dir.read("Q.CNF"), "Interrupt\r\n\r\nNUL\r\n");
}

TEST(ConfigFile, DriveLetterBackslashesAndTheCaseOfExistingNames) {
    qtest::TempDir dir;
    dir.mkdir("bbs");
    dir.write("bbs/store.cnf", "old\r\n");
    // Maps drive Q to the temporary directory. The environment belongs to the whole test process,
    // so the variable is removed again further down.
    setenv("DOOR_DRIVE_Q", dir.path().c_str(), 1);
    std::string error;
    // The door opens bbs/store.cnf for Q:\BBS\STORE.CNF, so that is the file written.
    ASSERT_TRUE(write_config_file("q:\\BBS\\STORE.CNF", "Bios\r\n", error)) << error;
    EXPECT_EQ(dir.read("bbs/store.cnf"), "Bios\r\n");
    // A directory in capitals would mean the path was taken literally and created, instead of
    // being matched to the existing bbs without regard to case.
    EXPECT_FALSE(dir.exists("BBS"));
    ASSERT_TRUE(write_config_file("Q:\\bbs\\NEW.CNF", "x\r\n", error)) << error;
    EXPECT_TRUE(dir.exists("bbs/NEW.CNF")) << "a new name keeps the case it was given";
    unsetenv("DOOR_DRIVE_Q");
    // The same name fails once the mapping is gone, and the error has to name the variable the
    // user must set.
    EXPECT_FALSE(write_config_file("q:\\BBS\\STORE.CNF", "Bios\r\n", error));
    EXPECT_NE(error.find("DOOR_DRIVE_Q"), std::string::npos) << error;
}

TEST(ConfigFile, CannotCreateSaysWhy) {
    qtest::TempDir dir;
    std::string error;
    // The parent directory does not exist and the writer does not create it; the message has to
    // carry the path so that the user sees which part is wrong.
    EXPECT_FALSE(write_config_file(dir.file("missing/Q.CNF"), "x", error));
    EXPECT_NE(error.find("missing/Q.CNF"), std::string::npos) << error;
    EXPECT_FALSE(write_config_file("", "x", error));
}

// A write that fails half-way (here: the file size limit, as a full disk would) leaves
// the old file whole and no temporary file behind.
TEST(ConfigFile, FailedWriteLeavesTheOldFile) {
    qtest::TempDir dir;
    const std::string old = "Interrupt\r\nMy BBS\r\n";
    dir.write("Q.CNF", old);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft one again afterwards. Sixteen bytes is far below the 4096 to be written, so the write
    // must fail part of the way.
    small.rlim_cur = 16;
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call returns an error and the writer's own failure path runs.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = write_config_file(dir.file("Q.CNF"), std::string(4096, 'x'), error);
    // The limit and the handler go back before any expectation runs, so a failed check cannot
    // leave the rest of the test process under a 16 byte limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(dir.read("Q.CNF"), old);
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    // Skips "." and ".." but keeps longer names with a leading dot, so a hidden temporary file
    // would show up in the list.
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' || std::strlen(e->d_name) > 2) names.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"Q.CNF"}) << "no temporary file is left";
}

TEST(ConfigFile, KeepsPermissionsAndFollowsALink) {
    qtest::TempDir dir;
    dir.mkdir("real");
    dir.write("real/Q.CNF", "old\r\n");
    chmod(dir.file("real/Q.CNF").c_str(), 0640);
    // The target is relative, so it is resolved from the directory that holds the link.
    ASSERT_EQ(symlink("real/Q.CNF", dir.file("LINK.CNF").c_str()), 0);
    std::string error;
    ASSERT_TRUE(write_config_file(dir.file("LINK.CNF"), "new\r\n", error)) << error;
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and report a regular file even if
    // the link had been replaced or not.
    ASSERT_EQ(lstat(dir.file("LINK.CNF").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(dir.read("real/Q.CNF"), "new\r\n");
    ASSERT_EQ(stat(dir.file("real/Q.CNF").c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permission bits, to be compared with the
    // 0640 set above.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace setup
