// Caller I/O end to end: the real quorval on a pty, the caller's screen read through
// libvterm. A long product description pages at the caller's page length with each
// "More:" answer; the graphics variant of a file reaches an ANSI caller in colour; the
// line editor's keys shape what lands in COMMENT.DAT; an idle caller hears the beeps
// and is dropped at the keyboard time-out, and a call cut short by the scheduled event
// ends at its minute (the whole door under faketime, the moments read on the caller's
// side).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const faketime_program = "/usr/bin/faketime";

// Sixty numbered lines, each "Line NN" padded, as a DOS text.
std::string numbered_lines(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    return out + "\x1A";
}

struct Board : qtest::ShopBoard {
    Board() : ShopBoard("IO Test BBS", "Interrupt", false) {
        host.user(1).byte(110, 23);  // page length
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
        qtest::at(caller, text, keys, timeout_ms);
    }
    void reach_menu() { qtest::reach_shop_menu(caller, 20000); }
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
// disk) leaves COMMENT.DAT as it was, whole records only, and ends in the fatal path,
// which leaves the host's files as they were.
TEST(IoSession, ACommentThatDoesNotFitLeavesTheFileWhole) {
    Board b;
    b.host.user(1).byte(392, 0x04);  // hot keys, which the store clears in its copy
    std::string before = "Earlier comment record\r\n" + std::string(200, '-') + "\r\n\x1A";
    b.dir.write("COMMENT.DAT", before);
    b.start({"/usr/bin/prlimit", "--fsize=" + std::to_string(before.size() + 10)});
    qtest::HostFilesKept kept(b.dir);
    b.reach_menu();
    b.caller.send("c\r");
    b.at("Enter your comment, a blank response will return you to the menu",
         "A line that will not fit\r\r");
    EXPECT_TRUE(b.caller.wait_for_output("Fatal Error!  Returning to system...", 15000))
        << b.caller.screen();
    EXPECT_EQ(b.caller.wait_exit(20000), 99) << b.caller.console_output();
    EXPECT_EQ(b.dir.read("COMMENT.DAT"), before);
    kept.expect_untouched();
}

// Under faketime ten times fast: a keyboard time-out of one minute, the idle beeps at 55
// and 58 seconds first and no more (the next would be at 62 seconds).
TEST(IoSession, IdleCallerIsDroppedAtTheKeyboardTimeOut) {
    Board b;
    b.host.dat.set(89, "1");
    b.start({faketime_program, "-f", "+0 x10"}, {{"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    b.reach_menu();
    ASSERT_TRUE(b.caller.wait_for_output("Keyboard Time Expired!", 60000)) << b.caller.screen();
    std::string raw = b.caller.raw();
    std::size_t expired = raw.find("Keyboard Time Expired!");
    EXPECT_EQ(std::count(raw.begin(), raw.begin() + static_cast<long>(expired), '\a'), 2) << raw;
    EXPECT_EQ(b.caller.wait_exit(60000), 0) << b.caller.console_output();
    EXPECT_NE(b.host.caller_log().find("      Keyboard Time Expired!"), std::string::npos)
        << b.host.caller_log();
}

// The door's clock under faketime, as the caller's side reckons it: seconds of the
// door's time since `since`, from the real time that passed and the speed.
double door_seconds(std::chrono::steady_clock::time_point since, double speed) {
    std::chrono::duration<double> real = std::chrono::steady_clock::now() - since;
    return real.count() * speed;
}

// The moments (door seconds since `since`) at which each bell reached the caller,
// until the text arrives (its moment is the last element) or 100 s pass.
std::vector<double> bells_until(Board& b, const std::string& text,
                                std::chrono::steady_clock::time_point since, double speed) {
    std::vector<double> moments;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    std::size_t bells = 0;
    while (std::chrono::steady_clock::now() < give_up) {
        std::string raw = b.caller.raw();
        std::size_t end = raw.find(text);
        auto n = static_cast<std::size_t>(std::count(
            raw.begin(), end == std::string::npos ? raw.end() : raw.begin() + end, '\a'));
        for (; bells < n; ++bells) moments.push_back(door_seconds(since, speed));
        if (end != std::string::npos) {
            moments.push_back(door_seconds(since, speed));
            return moments;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return moments;
}

// The text with its colour codes (ESC [ ... m) taken out.
std::string without_colours(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            std::size_t m = raw.find('m', i);
            if (m != std::string::npos) {
                i = m;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

constexpr double kSpeed = 5;
constexpr double kSlack = 2;  // door seconds either way (0.4 s of real time)

// Five times fast, a keyboard time-out of two minutes: from the moment the menu asks,
// the bells ring at 55, 58, 62, 90, 115 and 118 seconds and the call is dropped at 120,
// each at its second (the door sleeps between them).
TEST(IoSession, IdleBeepsAndTheKeyboardTimeOutAtTheirSeconds) {
    Board b;
    b.host.sys.int16(52, 600).text(56, 5, "10:00").int16(61, 60);
    b.host.dat.set(89, "2");
    b.start({faketime_program, "-f", "@2026-12-22 10:00:00 x5"},
            {{"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    b.reach_menu();
    auto asked = std::chrono::steady_clock::now();
    std::vector<double> got = bells_until(b, "Keyboard Time Expired!", asked, kSpeed);
    const std::vector<double> expected{55, 58, 62, 90, 115, 118, 120};
    ASSERT_EQ(got.size(), expected.size()) << b.caller.raw();
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], kSlack) << "moment " << i;
    EXPECT_EQ(b.caller.wait_exit(30000), 0) << b.caller.console_output();
}

// Logged on at 10:00 with an hour and the event at 10:02: the time is cut to the
// event, each answer warns of the coming disconnect, the idle caller hears the first
// bells and is cut off at 10:02:00, and the event runs.
TEST(IoSession, ScheduledEventEndsAnIdleCallAtItsMinute) {
    Board b;
    b.host.sys.int16(52, 600).text(56, 5, "10:00").int16(61, 60);
    b.host.dat.set(89, "0").set(112, "-1").set(113, "10:02").set(114, "0");
    b.dir.write("EVENT.SYS", "rem nightly event\r\n");
    auto started = std::chrono::steady_clock::now();
    b.start({faketime_program, "-f", "@2026-12-22 10:00:00 x5"},
            {{"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    ASSERT_TRUE(b.caller.wait_for_output("scheduled in 2 minutes.", 20000)) << b.caller.raw();
    b.at("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(b.caller.wait_for_output(") minutes!", 20000)) << b.caller.raw();
    EXPECT_NE(without_colours(b.caller.raw()).find("Automatic disconnect in (2) minutes!"),
              std::string::npos)
        << b.caller.raw();
    b.at("Do you need help?", "\r");
    b.at("Welcome to the shop", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "");
    double asked = door_seconds(started, kSpeed);
    std::vector<double> got = bells_until(b, "Time Limit Exceeded!", started, kSpeed);
    ASSERT_GE(got.size(), 3u) << b.caller.raw();
    EXPECT_NEAR(got[0], asked + 55, kSlack);
    EXPECT_NEAR(got[1], asked + 58, kSlack);
    EXPECT_NEAR(got.back(), 120, kSlack);  // 10:02:00
    EXPECT_EQ(b.caller.wait_exit(30000), 0) << b.caller.console_output();
    EXPECT_EQ(b.dir.read("EVENT.BAT"), "rem nightly event\r\n");
    std::string log = b.host.caller_log();
    EXPECT_NE(log.find("      Time Limit Exceeded!"), std::string::npos) << log;
    EXPECT_NE(log.find("Scheduled Event ran at 10:02"), std::string::npos) << log;
}

}  // namespace
