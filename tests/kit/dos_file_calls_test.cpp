// The kit's DOS file calls: the name the error line gives, the error line of each
// failed call (and the silent ones), seeks and the last result, and a full disk.
#include "doorkit/util/dos_file_calls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "tests/kit/file_layer_env.h"

namespace {

using filetest::console;
using DosFileCalls = filetest::FileLayerTest;

TEST_F(DosFileCalls, SetFileNameRules) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "Nul"},
        {"   \t", "Nul"},
        {"  LEAD.TXT \r\n", "  LEAD.TXT"},  // trailing blanks and controls go, leading stay
        {"C:" + std::string(58, 'a') + "12345678", "C:" + std::string(58, 'a') + "1234"},
        {std::string(60, 'a') + "12345678", std::string(60, 'a') + "12345678"},
    };
    for (const auto& c : cases) {
        set_file_name(c.in);
        EXPECT_EQ(current_file_name().str(), c.out) << c.in;
    }
}

TEST_F(DosFileCalls, ErrorLineNamesTheLastNamedFile) {
    tmp.write("a.txt", "a");
    std::int16_t h = file_open("a.txt", 0);
    ASSERT_NE(h, -1);
    EXPECT_FALSE(file_exists("B.TXT"));
    char buf[4];
    file_close(h);
    EXPECT_EQ(file_read(h, buf, 4), -1);  // the handle is closed now
    EXPECT_EQ(console, " DOS error [6] on file [B.TXT] \r\n");
    console.clear();
    tmp.mkdir("folder");
    EXPECT_FALSE(file_exists("folder"));  // directories count as absent
    EXPECT_EQ(file_create("folder"), -1);
    EXPECT_EQ(console, " DOS error [access denied] on file [folder] \r\n");
    console.clear();
    EXPECT_EQ(file_create("nodir\\x.txt"), -1);
    EXPECT_EQ(console, " DOS error [dir not found] on file [nodir\\x.txt] \r\n");
    console.clear();
    file_delete("nothere.txt");  // silent
    file_close(h);               // silent
    EXPECT_EQ(console, "");
}

TEST_F(DosFileCalls, SeeksAndLastResult) {
    tmp.write("users", std::string(100000, 'u'));
    std::int16_t h = file_open("USERS", 2);
    ASSERT_NE(h, -1);
    file_seek_record(h, 3, 400, 0);
    EXPECT_EQ(file_last_result(), 1200u);
    file_seek(h, 70000, 0);
    EXPECT_EQ(file_last_result(), 70000u);  // high word 1
    file_seek(h, -10, 2);
    EXPECT_EQ(file_last_result(), 99990u);
    file_write(h, "abc", 3);
    EXPECT_EQ(file_last_result() & 0xFFFF, 3u);
    char buf[8];
    file_seek(h, 99990, 0);
    EXPECT_EQ(file_read(h, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 3), "abc");
    file_close(h);
    EXPECT_EQ(console, "");
}

TEST_F(DosFileCalls, FullDiskIsAShortCount) {
    ::setenv("DOOR_LPT1", "/dev/full", 1);
    std::int16_t h = file_open("LPT1", 2);
    ::unsetenv("DOOR_LPT1");
    ASSERT_NE(h, -1);
    file_write(h, "data", 4);
    EXPECT_EQ(file_last_result() & 0xFFFF, 0u);  // no error line: the caller compares
    file_close(h);
    EXPECT_EQ(console, "");
}

}  // namespace
