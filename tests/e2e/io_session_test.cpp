// Caller I/O end to end: the real quorval on a pty, the caller's screen read through
// libvterm. A long product description pages at the caller's page length with each
// "More:" answer; the graphics variant of a file reaches an ANSI caller in colour; the
// line editor's keys shape what lands in COMMENT.DAT; an idle caller hears the beeps
// and is dropped at the keyboard time-out (the whole door under faketime).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const faketime_program = "/usr/bin/faketime";

std::string store_config() {
    std::string out;
    for (const char* line :
         {"Interrupt", "IO Test BBS", "Ann", "Sysop", "", "Head One", "Head Two", "Head Three", "1",
          "Address 1", "nul", "UTIL", "R1", "R2", "R3", "VM", "1", "Dept 1", "D1\\"})
        out += std::string(line) + "\r\n";
    return out;
}

// Sixty numbered lines, each "Line NN" padded, as a DOS text.
std::string numbered_lines(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    return out + "\x1A";
}

struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;

    Board() {
        host.user(1).byte(110, 23);  // page length
        dir.write("QUORVAL.CNF", store_config());
        dir.write("D1/dept.scr", "Welcome to the shop\r\n\x1A");
        dir.write("D1/describ.lst", numbered_lines(60));
    }
    void start(std::vector<std::string> front = {}, const qtest::EnvList& extra = {}) {
        host.write();
        for (const char* p : {QUORVAL_BIN, "QUORVAL.CNF"}) front.push_back(p);
        front.push_back(dir.path());
        qtest::EnvList env = host.env();
        env.insert(env.end(), extra.begin(), extra.end());
        caller.start(front, dir.path(), env);
    }
    void at(const std::string& text, const std::string& keys, int timeout_ms = 20000) {
        ASSERT_TRUE(caller.wait_for(text, timeout_ms)) << "waiting for [" << text << "]\n"
                                                       << caller.screen() << "\n"
                                                       << caller.console_output();
        caller.clear_raw();
        caller.send(keys);
    }
    void reach_menu() {
        at("Press (Enter) to continue:", "\r");
        at("Do you need help?", "\r");
        at("Welcome to the shop", "");
        at("Press (Enter) to continue:", "\r");
        at("Enter your Choice >", "");
    }
    void leave() {
        at("Enter your Choice >", "q\r");  // one department: Q ends the call
        EXPECT_TRUE(caller.wait_for("Closing the Door!", 20000)) << caller.screen();
        EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    }
};

// Waits for the next stop of a paged file: a "More:" prompt (true) or the pause after
// the file (false). Collects what arrived into shown.
bool next_stop_is_more(Board& b, std::string& shown) {
    for (int i = 0; i < 200; ++i) {
        if (b.caller.wait_for_output("More:", 50)) {
            shown += b.caller.raw();
            b.caller.clear_raw();
            return true;
        }
        if (b.caller.raw().find("Press (Enter) to continue:") != std::string::npos) {
            shown += b.caller.raw();
            b.caller.clear_raw();
            return false;
        }
    }
    ADD_FAILURE() << "no stop\n" << b.caller.screen();
    return false;
}

TEST(IoSession, DescriptionsPageAtThePageLength) {
    struct Case {
        const char* what;
        std::string answer;  // given at every "More:"
        std::size_t prompts;
        bool to_the_end;
    } cases[] = {
        {"Enter for each page", "\r", 2, true},
        {"N stops after the page", "n\r", 1, false},
        {"NS runs to the end", "ns\r", 1, true},
    };
    for (const auto& c : cases) {
        Board b;
        b.start();
        b.reach_menu();
        b.caller.clear_raw();
        b.caller.send("1\r");
        std::string shown;
        std::size_t prompts = 0;
        while (next_stop_is_more(b, shown)) {
            ++prompts;
            b.caller.send(c.answer);
        }
        EXPECT_EQ(prompts, c.prompts) << c.what;
        EXPECT_NE(shown.find("Line 22"), std::string::npos) << c.what;
        EXPECT_EQ(shown.find("Line 60") != std::string::npos, c.to_the_end) << c.what;
        // A page is at most 23 lines: the first prompt comes before line 24.
        EXPECT_LT(shown.find("More:"), shown.find("Line 24")) << c.what;
        b.caller.send("\r");
        b.leave();
    }
}

TEST(IoSession, GraphicsVariantReachesAnAnsiCallerInColour) {
    Board b;
    b.host.sys.byte(11, 'Y');
    b.dir.write("D1/describ.lstG", "\x1B[1;36mCYAN DESCRIPTIONS\x1B[0m\r\n\x1A");
    b.start();
    b.reach_menu();
    b.caller.send("1\r");
    ASSERT_TRUE(b.caller.wait_for("CYAN DESCRIPTIONS")) << b.caller.screen();
    EXPECT_EQ(b.caller.raw().find("Line 01"), std::string::npos);
    std::string screen = b.caller.screen();
    int row = 0;
    for (int r = 0; r < 25; ++r)
        if (b.caller.row(r).find("CYAN DESCRIPTIONS") != std::string::npos) row = r;
    int column = static_cast<int>(b.caller.row(row).find("CYAN"));
    EXPECT_EQ(b.caller.cell(row, column).fg % 8, 6) << screen;  // cyan
    b.at("Press (Enter) to continue:", "\r");
    b.leave();
}

TEST(IoSession, EditorKeysShapeTheComment) {
    Board b;
    b.start();
    b.reach_menu();
    b.caller.send("c\r");
    // BS twice and retyped; ESC wipes a whole line; a control key is refused.
    b.at("Enter your comment, a blank response will return you to the menu", "Fine stor\b\bore.\r");
    b.caller.send(
        "all wrong\x1B"
        "Second\x01 line\r");
    b.caller.send("\r");
    b.leave();
    std::string comment = b.dir.read("COMMENT.DAT");
    EXPECT_NE(comment.find("\r\nFine store.\r\nSecond line\r\n"), std::string::npos) << comment;
    EXPECT_EQ(comment.find("wrong"), std::string::npos) << comment;
}

// A comment that does not fit (the file-size limit gives the short write of a full
// disk) leaves COMMENT.DAT as it was, whole records only, and ends in the fatal path.
TEST(IoSession, ACommentThatDoesNotFitLeavesTheFileWhole) {
    Board b;
    std::string before = "Earlier comment record\r\n" + std::string(200, '-') + "\r\n\x1A";
    b.dir.write("COMMENT.DAT", before);
    b.start({"/usr/bin/prlimit", "--fsize=" + std::to_string(before.size() + 10)});
    b.reach_menu();
    b.caller.send("c\r");
    b.at("Enter your comment, a blank response will return you to the menu",
         "A line that will not fit\r\r");
    EXPECT_TRUE(b.caller.wait_for_output("Fatal Error!  Returning to system...", 15000))
        << b.caller.screen();
    EXPECT_EQ(b.caller.wait_exit(20000), 99) << b.caller.console_output();
    EXPECT_EQ(b.dir.read("COMMENT.DAT"), before);
}

// Under faketime ten times fast: a keyboard time-out of one minute, the idle beeps at 55
// and 58 seconds first.
TEST(IoSession, IdleCallerIsDroppedAtTheKeyboardTimeOut) {
    Board b;
    b.host.dat.set(89, "1");
    b.start({faketime_program, "-f", "+0 x10"}, {{"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    b.reach_menu();
    ASSERT_TRUE(b.caller.wait_for_output("Keyboard Time Expired!", 60000)) << b.caller.screen();
    std::string raw = b.caller.raw();
    std::size_t expired = raw.find("Keyboard Time Expired!");
    EXPECT_GE(std::count(raw.begin(), raw.begin() + static_cast<long>(expired), '\a'), 2) << raw;
    EXPECT_EQ(b.caller.wait_exit(60000), 0) << b.caller.console_output();
    EXPECT_NE(b.host.caller_log().find("      Keyboard Time Expired!"), std::string::npos)
        << b.host.caller_log();
}

}  // namespace
