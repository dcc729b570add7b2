// Sysop comments: the COMMENT.DAT record byte for byte, records one after the other,
// and several nodes appending at the same moment without mixing their records.
#include "store/comments.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string rule(49, '_');

// A blank line stands before the closing rule even when no text was entered.
std::string record(const std::string& user, const std::vector<std::string>& lines) {
    std::string r = rule + "\r\nUser : " + user + "\r\n";
    for (const auto& l : lines) r += l + "\r\n";
    return r + "\r\n" + rule + "\r\n";
}

// COMMENT.DAT without a closing Ctrl-Z, should the file layer leave one.
std::string comments(const qtest::TempDir& dir) {
    std::string s = dir.read("COMMENT.DAT");
    while (!s.empty() && s.back() == '\x1A') s.pop_back();
    return s;
}

class Comments : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("DOOR_CONSOLE", "none", 1);
        // The console lasts for the whole process while the fixture is built anew for each test,
        // so a static flag limits its initialisation to the first one.
        static bool console = false;
        if (!console) init_local_console();
        console = true;
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        door.local_mode = true;
        door.local_connection = true;
        // One test sets this to true, so it has to be cleared for whichever test runs next in the
        // same process.
        door.exit_pending = false;
        door.user_name = "ANN CALLER";
    }
    // Leaves the temporary directory before dir_ is destroyed.
    void TearDown() override { std::filesystem::current_path(cwd_); }

    // The caller's keys, then item C.
    void comment(const std::string& keys) {
        door.type_ahead = std::string_view(keys);
        leave_comment();
    }

    qtest::TempDir dir_;
    std::filesystem::path cwd_;
};

// An empty line ends the comment, so the lone Enter gives a record without text and the other
// cases need a second Enter. Of 75 typed letters the first 70 are kept and the last 5 dropped,
// without spilling onto a new line.
TEST_F(Comments, RecordsByteForByte) {
    struct Case {
        std::string keys;
        std::vector<std::string> lines;
    } cases[] = {
        {"\r", {}},
        {"One\rTwo two\rThree 3\r\r", {"One", "Two two", "Three 3"}},
        {std::string(70, 'a') + "\r\r", {std::string(70, 'a')}},
        {std::string(75, 'b') + "\r\r", {std::string(70, 'b')}},  // the editor takes 70
    };
    std::string want;
    for (const auto& tc : cases) {
        comment(tc.keys);
        want += record("ANN CALLER", tc.lines);
        EXPECT_EQ(comments(dir_), want) << tc.keys;  // each record follows the last directly
    }
}

TEST_F(Comments, AppendsAfterAnExistingClosingCtrlZ) {
    dir_.write("COMMENT.DAT", "old\r\n\x1A");
    comment("new\r\r");
    // The old Ctrl-Z must be gone: comments() strips it only at the end of the file, so one left
    // in front of the new record would fail here.
    EXPECT_EQ(comments(dir_), "old\r\n" + record("ANN CALLER", {"new"}));
}

TEST_F(Comments, AnEndingCallClosesTheRecord) {
    door.exit_pending = true;  // the kit's input returns at once
    comment("");
    // The record is still complete, with both rules, the user and the blank line, just as for a
    // lone Enter.
    EXPECT_EQ(comments(dir_), record("ANN CALLER", {}));
}

TEST_F(Comments, NodesWritingAtOnceKeepWholeRecords) {
    constexpr int nodes = 4, rounds = 12;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < nodes; ++n) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child must drop its own copy of the write end, or its read would never see the
            // end of the pipe.
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) < 0) _exit(2);  // all start when the gate opens
            door.user_name = std::string_view("NODE " + std::to_string(n));
            std::string line(40, static_cast<char>('A' + n));
            for (int r = 0; r < rounds; ++r) comment(line + "\r" + line + "\r" + line + "\r\r");
            // Ends the child here; returning would let it carry on with the test runner's work as
            // a second copy.
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // EOF opens the gate for every child at once
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << ", $door.err: " << dir_.read("$door.err");
    }

    std::string all = comments(dir_);
    std::vector<int> seen(nodes, 0);
    std::size_t pos = 0;
    while (pos < all.size()) {
        bool matched = false;
        // A record is matched as a whole against each node's text in turn. Node 0 writes lines of
        // 40 A and node 1 of 40 B, so a foreign line in the middle leaves no match.
        for (int n = 0; n < nodes && !matched; ++n) {
            std::string line(40, static_cast<char>('A' + n));
            std::string rec = record("NODE " + std::to_string(n), {line, line, line});
            if (all.compare(pos, rec.size(), rec) == 0) {
                ++seen[n];
                pos += rec.size();
                matched = true;
            }
        }
        ASSERT_TRUE(matched) << "a broken record at byte " << pos << ":\n" << all.substr(pos, 300);
    }
    // Whole records could still be too few: 4 nodes with 12 rounds must leave 48, 12 from each.
    for (int n = 0; n < nodes; ++n) EXPECT_EQ(seen[n], rounds) << "node " << n;
}

}  // namespace
