// The host interface end to end: the real quorval on a temporary board. Refusals and
// their exit codes, "$door.err", the write-backs at a normal and an abnormal end, the
// end signals, and a call that starts at 23:50 and runs into the scheduled event after
// midnight (the whole program under faketime).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_terminal.h"

namespace {

const char* const faketime_program = "/usr/bin/faketime";

// The door's environment for a run under faketime (sanitizer builds need the preload
// order check off for libfaketime).
const qtest::EnvList faketime_env = {{"ASAN_OPTIONS", "verify_asan_link_order=0"}};

std::vector<std::string> under_faketime(const std::string& clock, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {faketime_program, "-f", clock});
    return argv;
}

struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;
    qtest::EnvList extra_env;

    void write() {
        host.write();
        // A store with one department, enough for the door to reach its menu.
        dir.write("QUORVAL.CNF",
                  qtest::one_department_config("Host Test BBS", "Bios", "ONLY SHOP", "D1"));
        dir.write("D1/dept.scr", "Welcome to the shop\r\n\x1A");
    }
    qtest::EnvList env() const {
        qtest::EnvList e = host.env();
        e.insert(e.end(), faketime_env.begin(), faketime_env.end());
        e.insert(e.end(), extra_env.begin(), extra_env.end());
        return e;
    }
    // Runs the door (ten times fast, so the fatal path's 15-second delay is short).
    int run(const std::vector<std::string>& params) {
        std::vector<std::string> argv{QUORVAL_BIN};
        argv.insert(argv.end(), params.begin(), params.end());
        caller.start(under_faketime("+0 x10", argv), dir.path(), env());
        return caller.wait_exit(60000);
    }
    // The door up to the store's main menu.
    void reach_menu(const std::vector<std::string>& argv_front = {}) {
        std::vector<std::string> argv = argv_front;
        for (const char* p : {QUORVAL_BIN, "QUORVAL.CNF"}) argv.push_back(p);
        argv.push_back(dir.path());
        caller.start(argv, dir.path(), env());
        ASSERT_TRUE(caller.wait_for("Press (Enter) to continue:", 20000)) << caller.screen();
        caller.send("\r");
        ASSERT_TRUE(caller.wait_for("Do you need help?", 20000)) << caller.screen();
        caller.send("\r");
        ASSERT_TRUE(caller.wait_for("Welcome to the shop", 20000)) << caller.screen();
        caller.send("\r");
        ASSERT_TRUE(caller.wait_for("Enter your Choice >", 20000)) << caller.screen();
    }
    std::vector<std::string> err_lines() const {
        std::vector<std::string> out;
        std::string all = host.door_err();
        for (std::size_t pos = 0, end; (end = all.find("\r\n", pos)) != std::string::npos;
             pos = end + 2)
            out.push_back(all.substr(pos, end - pos));
        return out;
    }
};

// Which file a path names now (0 when there is none).
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const std::regex err_header(R"(\d\d-\d\d-\d\d \d\d:\d\d Tarvik 3\.0 of 06-02-89)");

TEST(HostDoor, UsageErrorEndsWith99AndTwoErrorLines) {
    Board b;
    EXPECT_EQ(b.run({"QUORVAL.CNF"}), 99) << b.caller.console_output();
    auto lines = b.err_lines();
    ASSERT_EQ(lines.size(), 2u) << b.host.door_err();
    EXPECT_TRUE(std::regex_match(lines[0], err_header)) << lines[0];
    EXPECT_EQ(lines[1], " Error:  Invalid command parameters");
}

// Each refusal: its exit code and message, and the host files left as they were.
TEST(HostDoor, HostFileRefusals) {
    struct Case {
        const char* what;
        void (*spoil)(Board&);
        std::vector<std::string> tail;
        int code;
        std::string message;  // the second "$door.err" line ("" when none is written)
    };
    const std::vector<Case> cases = {
        {"no PCBOARD.SYS",
         [](Board& b) { std::remove(b.dir.file("PCBOARD.SYS").c_str()); },
         {},
         99,
         " Error: Can't open: "},
        {"no PCBOARD.DAT",
         [](Board& b) { std::remove(b.dir.file("PCBOARD.DAT").c_str()); },
         {},
         99,
         " Error: Can't open: "},
        {"no USERS",
         [](Board& b) { std::remove(b.dir.file("USERS").c_str()); },
         {},
         99,
         " Error: Can't open: "},
        {"LOCAL without USERS",
         [](Board& b) { std::remove(b.dir.file("USERS").c_str()); },
         {"LOCAL"},
         99,
         " Error: Can't open: "},
        {"no configuration file",
         [](Board& b) { std::remove(b.dir.file("QUORVAL.CNF").c_str()); },
         {},
         99,
         " Error: Can't open: QUORVAL.CNF"},
        {"short USERS",
         [](Board& b) { b.dir.write("USERS", std::string(399, '\0')); },
         {},
         99,
         " Error: Error reading USER record"},
        {"binary PCBOARD.DAT",
         [](Board& b) { b.dir.write("PCBOARD.DAT", std::string(3000, '\x01')); },
         {},
         99,
         " Error: Incomplete file: "},
        {"nobody logged on",
         [](Board& b) { b.dir.write("PCBOARD.SYS", b.host.sys.text(84, 25, "").bytes()); },
         {},
         0,
         ""},
        {"empty PCBOARD.SYS", [](Board& b) { b.dir.write("PCBOARD.SYS", ""); }, {}, 0, ""},
    };
    for (const auto& c : cases) {
        Board b;
        b.write();
        b.dir.write("$DOOR.BAT", "rem door\r\n");
        c.spoil(b);
        std::string sys = b.dir.exists("PCBOARD.SYS") ? b.dir.read("PCBOARD.SYS") : "";
        std::string users = b.dir.exists("USERS") ? b.dir.read("USERS") : "";
        const ino_t sys_inode = inode_of(b.dir.file("PCBOARD.SYS"));
        const ino_t users_inode = inode_of(b.dir.file("USERS"));
        std::vector<std::string> params{"QUORVAL.CNF", b.dir.path()};
        params.insert(params.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(b.run(params), c.code) << c.what << "\n" << b.caller.console_output();
        auto lines = b.err_lines();
        if (c.message.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            EXPECT_FALSE(b.dir.exists("$DOOR.BAT")) << c.what;
        } else {
            ASSERT_EQ(lines.size(), 2u) << c.what << ": " << b.host.door_err();
            EXPECT_TRUE(lines[1].starts_with(c.message)) << c.what << ": " << lines[1];
            EXPECT_TRUE(b.dir.exists("$DOOR.BAT")) << c.what;
            // Once PCBOARD.DAT has named the caller log, the message is logged too.
            if (b.dir.exists("CALLER")) {
                EXPECT_NE(b.host.caller_log().find("      " + c.message.substr(1)),
                          std::string::npos)
                    << c.what << ": " << b.host.caller_log();
            }
        }
        // The same files, not copies written back with the same bytes.
        if (!sys.empty()) {
            EXPECT_EQ(b.dir.read("PCBOARD.SYS"), sys) << c.what;
            EXPECT_EQ(inode_of(b.dir.file("PCBOARD.SYS")), sys_inode) << c.what;
        }
        if (!users.empty()) {
            EXPECT_EQ(b.dir.read("USERS"), users) << c.what;
            EXPECT_EQ(inode_of(b.dir.file("USERS")), users_inode) << c.what;
        }
    }
}

// A normal end gives the host its files back with only what the call changed, and the
// changed fields hold the call's own accounting. The caller logged on at 09:30, the
// door's clock starts at 10:00 (faketime), 120 minutes allowed and 2 of credit: 92 left.
// The event at 11:45 with 10 minutes' lead leaves 95 minutes, so it shortens nothing
// until the sysop's Up key adds 5 minutes of credit (97 left): then the time allowed
// drops by 2 and the caller is told. At Q, byte 61 is 118, byte 78 is 7 and byte 109
// is 95, whatever the host had there. (Node 3 of a network, DOS paths, the debug log.)
TEST(HostDoor, NormalEndWritesBackWhatItRead) {
    Board b;
    b.host.use_dos_paths();
    b.host.dat.set(90, "-1").set(91, "3");
    b.host.dat.set(112, "-1").set(113, "11:45").set(114, "10").set(116, " 0");
    b.host.sys.int16(52, 570).text(56, 5, "09:30").int16(61, 120).int16(78, 2).int16(109, 120);
    b.extra_env = {{"KELDEBUG", "on"}};
    b.write();
    std::string sys = b.dir.read("PCBOARD.SYS");
    std::string users = b.dir.read("USERS");
    struct stat before {};
    ASSERT_EQ(stat(b.dir.file("PCBOARD.SYS").c_str(), &before), 0);

    // The sysop's terminal, for the Up key.
    qtest::TmuxTerminal sysop;
    sysop.start("sleep 100000", b.dir.path());
    std::string tty = sysop.tmux({"display-message", "-p", "-t", "t", "#{pane_tty}"});
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' ')) tty.pop_back();
    ASSERT_FALSE(tty.empty());
    b.extra_env.push_back({"DOOR_CONSOLE", tty});
    b.extra_env.push_back({"TERM", "screen"});

    ASSERT_NO_FATAL_FAILURE(b.reach_menu({faketime_program, "-f", "@2026-12-25 10:00:00"}));
    EXPECT_EQ(b.caller.raw().find("Time limit reduced"), std::string::npos) << b.caller.raw();
    b.caller.clear_raw();
    sysop.send_keys({"Up"});
    ASSERT_TRUE(b.caller.wait_for_output(
        "Time limit reduced because an event is scheduled in 95 minutes.", 20000))
        << b.caller.raw();
    b.caller.send("Q\r");
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    // PCBOARD.SYS is replaced whole (written beside it, renamed over it), never
    // truncated in place, and nothing of the write is left behind.
    struct stat after {};
    ASSERT_EQ(stat(b.dir.file("PCBOARD.SYS").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_FALSE(b.dir.exists("PCBOARD.$$$"));
    qtest::HostRecord sys_after(b.dir.read("PCBOARD.SYS"));
    std::string users_after = b.dir.read("USERS");
    ASSERT_EQ(sys_after.bytes().size(), 128u);
    ASSERT_EQ(users_after.size(), users.size());
    EXPECT_EQ(sys_after.get_int16(61), 118);  // time allowed, lowered for the event
    EXPECT_EQ(sys_after.get_int16(78), 7);    // credit, with the sysop's five minutes
    EXPECT_EQ(sys_after.get_int16(109), 95);  // minutes remaining
    for (int at : {61, 78, 109}) {
        sys_after.bytes().replace(static_cast<std::size_t>(at), 2, sys.substr(at, 2));
    }
    EXPECT_EQ(sys_after.bytes(), sys);
    users_after[392] = users[392];  // the store clears an option bit
    EXPECT_EQ(users_after, users);
    std::string debug = b.dir.read("DEBUG3.OUT");
    EXPECT_TRUE(
        std::regex_search(debug, std::regex(R"(^\d\d-\d\d-\d\d \d\d:\d\d \(2400\) JOHN DOE\r\n)")))
        << debug;
}

// Carrier loss, SIGHUP and SIGTERM all end with the closing lines, a PCBOARD.SYS whose
// bytes 9-127 are blank, the USERS record updated, and exit code 0.
TEST(HostDoor, AbnormalEnds) {
    struct Case {
        const char* what;
        void (*end)(qtest::CallerPty&);
        const char* logged;
        bool line_stays;  // the caller still sees the closing
        bool dos_paths;
    };
    const Case cases[] = {
        {"carrier loss", [](qtest::CallerPty& c) { c.hang_up(); }, "      Carrier Lost ...", false,
         false},
        {"SIGHUP", [](qtest::CallerPty& c) { kill(c.pid(), SIGHUP); }, "      Carrier Lost ...",
         true, true},
        {"SIGTERM", [](qtest::CallerPty& c) { kill(c.pid(), SIGTERM); },
         "      Automatic Disconnect Completed!", true, false},
    };
    for (const auto& c : cases) {
        Board b;
        if (c.dos_paths) b.host.use_dos_paths();
        b.write();
        b.dir.write("CLOSING", "Come back soon to the board\r\n\x1A");
        std::string sys = b.dir.read("PCBOARD.SYS");
        b.reach_menu();
        c.end(b.caller);
        if (c.line_stays) {
            EXPECT_TRUE(b.caller.wait_for("Thanks for calling, JOHN!", 20000)) << c.what << "\n"
                                                                               << b.caller.screen();
            // The host's closing file is shown while the line is still up.
            EXPECT_NE(b.caller.raw().find("Come back soon to the board"), std::string::npos)
                << c.what << "\n"
                << b.caller.screen();
        }
        EXPECT_EQ(b.caller.wait_exit(30000), 0) << c.what << "\n" << b.caller.console_output();
        std::string sys_after = b.dir.read("PCBOARD.SYS");
        ASSERT_EQ(sys_after.size(), 128u) << c.what;
        EXPECT_EQ(sys_after.substr(0, 9), sys.substr(0, 9)) << c.what;
        EXPECT_EQ(sys_after.substr(9), std::string(119, ' ')) << c.what;
        qtest::HostRecord user = b.host.read_user(1);
        EXPECT_EQ(user.get_text(93, 5), b.host.sys.get_text(56, 5)) << c.what;
        auto log = b.host.caller_log_lines();
        std::string all;
        for (const auto& l : log) {
            EXPECT_EQ(l.size(), 62u) << c.what << ": [" << l << "]";
            all += l + "\n";
        }
        EXPECT_NE(all.find(c.logged), std::string::npos) << c.what << "\n" << all;
        EXPECT_NE(all.find("      Minutes Used: "), std::string::npos) << c.what << "\n" << all;
        EXPECT_TRUE(std::regex_search(
            all, std::regex(R"(\d\d-\d\d-\d\d \(\d\d:\d\d\)  JOHN DOE Off Abnormally)")))
            << c.what << "\n"
            << all;
        EXPECT_NE(all.find(std::string(62, '*')), std::string::npos) << c.what;
        EXPECT_EQ(b.err_lines().size(), 0u) << c.what;
    }
}

// Logged on at 23:50 with an hour allowed and the event at 00:05: the time is cut to
// the event, runs out after midnight, the event batch file is put in place, and the
// minutes of the new day alone count for today.
TEST(HostDoor, CallIntoTheEventAfterMidnight) {
    Board b;
    b.host.sys.int16(52, 23 * 60 + 50).text(56, 5, "23:50").int16(61, 60);
    b.host.user(1).text(87, 6, "261222").int16(183, 40);
    b.host.dat.set(89, "60").set(112, "-1").set(113, "00:05").set(114, "0");
    b.write();
    b.dir.write("EVENT.SYS", "rem nightly event\r\n");
    b.reach_menu({faketime_program, "-f", "@2026-12-22 23:50:00 x30"});
    EXPECT_NE(
        b.caller.raw().find("Time limit reduced because an event is scheduled in 15 minutes."),
        std::string::npos);
    EXPECT_EQ(b.caller.wait_exit(120000), 0) << b.caller.console_output();
    EXPECT_FALSE(b.dir.exists("EVENT.SYS"));
    EXPECT_EQ(b.dir.read("EVENT.BAT"), "rem nightly event\r\n");
    std::string all;
    for (const auto& l : b.host.caller_log_lines()) all += l + "\n";
    EXPECT_NE(all.find("      Time Limit Exceeded!"), std::string::npos) << all;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all, m, std::regex(R"(      Minutes Used: (\d+))"))) << all;
    int used = std::stoi(m[1]);
    EXPECT_GE(used, 15);
    EXPECT_LE(used, 17);
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(      Scheduled Event ran at 00:0[5-7])")))
        << all;
    EXPECT_TRUE(
        std::regex_search(all, std::regex(R"(12-23-26 \(00:0\d\)  JOHN DOE Off Abnormally)")))
        << all;
    qtest::HostRecord user = b.host.read_user(1);
    EXPECT_EQ(user.get_text(87, 6), "261223");
    EXPECT_EQ(user.get_int16(183), used - 10);  // only the minutes after midnight
    EXPECT_EQ(b.dir.read("PCBOARD.SYS").substr(9), std::string(119, ' '));
}

}  // namespace
