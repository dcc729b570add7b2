// Every BBS's handover of its caller, with nothing set for the door: a row per BBS, the
// drop file as that BBS writes it (its line ends, its comm type and handle, its name and
// place), the door started as that BBS starts a native door, on the demo board. Each row:
// the caller sees the first screen; F5 and Alt keys the caller sends open nothing of the
// sysop's (no shell runs, no local screen is drawn on the caller's terminal) and reach the
// store as the caller's keys; the BBS's own hang-up ends the door with exit code 0.
// The table of BBSes is shared (tests/support/bbs_handover.h). Then a UTF-8 caller's
// letters, the page length by the pty's rows, and --check on good and bad host files:
// its report, its exit code, nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bbs_handover.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using qtest::BbsStart;
using qtest::Handover;

const std::string kDoor = QUORVAL_BIN;
const std::vector<std::string> kArgs = qtest::store_args();
using qtest::door32_sys;
using qtest::door_sys;

std::vector<std::string> with_line(const std::string& line) {
    return qtest::store_args(line);
}

class Handovers : public ::testing::TestWithParam<BbsStart> {};

TEST_P(Handovers, TheCallerGetsTheStoreAndNeverTheSysopsSide) {
    const BbsStart& bbs = GetParam();
    qtest::DemoBoardCopy board(SOURCE_DIR);
    const std::string marker = board.root.file("shell-ran");
    board.root.write("shell.sh", "#!/bin/sh\necho ran > '" + marker + "'\n");
    chmod(board.root.file("shell.sh").c_str(), 0755);
    qtest::EnvList env = board.env();
    env.push_back({"COMSPEC", board.root.file("shell.sh")});
    env.push_back({"SHELL", board.root.file("shell.sh")});

    qtest::BbsDoor door(bbs, kDoor, board.store(), board.root.file("node1"), env);
    ASSERT_TRUE(door.connected()) << door.output();
    qtest::LineCaller& caller = door.caller();
    ASSERT_TRUE(caller.wait_for("Press (Enter) to continue:", 20000)) << caller.screen() << "\n"
                                                                      << door.output();

    // F5 (the sysop's shell), Alt-M (the node list), Alt-I (input from a file), Alt-X.
    caller.send("\x1b[15~");
    caller.send("\x1bm\x1bi\x1bx");
    caller.send("\r");
    ASSERT_TRUE(caller.wait_for("Do you need help?", 20000)) << caller.screen() << "\n"
                                                             << door.output();
    EXPECT_TRUE(door.running());
    EXPECT_FALSE(qtest::file_exists(marker)) << "the caller's F5 ran the sysop's shell";
    // A local screen drawn on the caller's terminal starts with curses' alternate screen.
    EXPECT_EQ(caller.data().find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(caller.screen().find("Node List"), std::string::npos) << caller.screen();
    // The sysop's note on standard error never reaches the caller; in the BBS's log it
    // says why there is no local screen.
    EXPECT_EQ(caller.data().find("local console"), std::string::npos) << caller.screen();
    if (bbs.handover == Handover::pty_session && !bbs.stderr_on_line) {
        EXPECT_NE(door.output().find("The local console is the caller's line"), std::string::npos)
            << door.output();
    }

    door.hang_up();
    EXPECT_EQ(door.wait_exit(20000), 0) << door.output();
    EXPECT_EQ(qtest::read_file(door.drop_path()).empty(), false);
}

INSTANTIATE_TEST_SUITE_P(EveryBbs, Handovers, ::testing::ValuesIn(qtest::known_bbses()),
                         [](const auto& info) { return info.param.bbs; });

// A UTF-8 caller of a drop-file BBS: the accented letters typed into a comment arrive as
// their CP437 codes (no host says whether "all characters" are allowed; the door allows
// them), and the store writes them into COMMENT.DAT.
TEST(DropFileCallers, AUtf8CallersLettersReachTheComment) {
    qtest::DemoBoardCopy board(SOURCE_DIR);
    BbsStart start = qtest::bbs_start("Enigma");  // ENiGMA½ on a pty
    start.env.push_back({"DOOR_CHARSET", "utf8"});
    qtest::BbsDoor door(start, kDoor, board.store(), board.root.file("node1"), board.env());
    ASSERT_TRUE(door.connected());
    qtest::LineCaller& caller = door.caller();
    for (auto [prompt, keys] : {std::pair{"Press (Enter) to continue:", "\r"},
                                {"Do you need help?", "n\r"},
                                {"Enter the Department #", "3\r"},
                                {"BOOKS & MANUALS", ""},
                                {"Press (Enter) to continue:", "\r"},
                                {"Enter your Choice >", "c\r"},
                                {"a blank response will return you to the menu", ""}}) {
        ASSERT_TRUE(caller.wait_for(prompt, 20000)) << prompt << "\n" << caller.screen();
        caller.clear_data();
        caller.send(keys);
    }
    caller.send("Caf\xC3\xA9 M\xC3\xBCller \xC3\x85sa\r");
    ASSERT_TRUE(caller.wait_for_data("sa", 20000)) << caller.screen();
    caller.send("\r");
    ASSERT_TRUE(caller.wait_for("Enter your Choice >", 20000)) << caller.screen();
    door.hang_up();
    EXPECT_EQ(door.wait_exit(20000), 0) << door.output();
    std::string comments = board.root.read("C/QUORVAL/COMMENT.DAT");
    EXPECT_NE(comments.find("Caf\x82 M\x81ller \x8Fsa\r\n"), std::string::npos) << comments;
}

// DOOR32.SYS carries no page length: the door pauses at "More:" by the rows of the pty
// the BBS sized for the caller (12 rows: a page of 11 lines, within the 14 lines of the
// store's help), and by 24 rows when the pty has no size.
TEST(DropFileCallers, PageLengthFollowsTheCallersRows) {
    for (int rows : {12, 0}) {
        qtest::DemoBoardCopy board(SOURCE_DIR);
        BbsStart start = qtest::bbs_start("Synchronet");  // standard I/O
        start.rows = rows;
        qtest::BbsDoor door(start, kDoor, board.store(), board.root.file("node1"), board.env());
        ASSERT_TRUE(door.connected());
        qtest::LineCaller& caller = door.caller();
        ASSERT_TRUE(caller.wait_for("Press (Enter) to continue:", 20000)) << caller.screen();
        caller.send("\r");
        ASSERT_TRUE(caller.wait_for("Do you need help?", 20000)) << caller.screen();
        caller.clear_data();
        caller.send("y\r");
        // The help's own text speaks of "More:"; the dialogue asks this after it.
        const std::string more = "(NS)non-stop?";
        if (rows == 12) {
            EXPECT_TRUE(caller.wait_for_data(more, 20000)) << caller.screen();
            EXPECT_EQ(caller.data().find("Press (Enter) to continue:"), std::string::npos);
        } else {
            ASSERT_TRUE(caller.wait_for_data("Press (Enter) to continue:", 20000))
                << caller.screen();
            EXPECT_EQ(caller.data().find(more), std::string::npos) << caller.screen();
        }
        door.hang_up();
        EXPECT_EQ(door.wait_exit(20000), 0) << rows << "\n" << door.output();
    }
}

// On a telnet socket the rows are the ones the client reports for its window (NAWS):
// 12 rows give the same page of 11 lines as a pty sized so.
TEST(DropFileCallers, PageLengthFollowsTheTelnetClientsWindow) {
    qtest::DemoBoardCopy board(SOURCE_DIR);
    BbsStart start = qtest::bbs_start("SynchronetSocket");
    qtest::BbsDoor door(start, kDoor, board.store(), board.root.file("node1"), board.env());
    ASSERT_TRUE(door.connected());
    qtest::LineCaller& caller = door.caller();
    // IAC WILL NAWS, IAC SB NAWS 0 80 0 12 IAC SE: 80 columns, 12 rows.
    caller.send(std::string("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x0C\xFF\xF0", 12));
    ASSERT_TRUE(caller.wait_for("Press (Enter) to continue:", 20000)) << caller.screen();
    caller.send("\r");
    ASSERT_TRUE(caller.wait_for("Do you need help?", 20000)) << caller.screen();
    caller.clear_data();
    caller.send("y\r");
    EXPECT_TRUE(caller.wait_for_data("(NS)non-stop?", 20000)) << caller.screen();
    EXPECT_EQ(caller.data().find("Press (Enter) to continue:"), std::string::npos);
    door.hang_up();
    EXPECT_EQ(door.wait_exit(20000), 0) << door.output();
}

// Every file under the board, to tell that a check wrote nothing.
std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(e.path().string() + " " +
                   std::to_string(e.is_regular_file() ? e.file_size() : 0));
    return out;
}

struct CheckCase {
    std::string label;
    BbsStart start;
    int exit_code;
    std::vector<std::string> report;  // lines (or their beginnings) the report holds
    std::string node = "node1";       // where the host files go, under the board
};

// PCBOARD.SYS for a caller of the demo board (record 1), or one naming nobody.
std::string pcboard_sys(bool caller) {
    qtest::HostRecord sys = qtest::default_pcboard_sys();
    sys.text(84, 25, caller ? "JOHN DOE" : "").text(25, 15, "JOHN").int16(23, 1);
    return sys.bytes();
}

std::vector<std::string> check_args(std::vector<std::string> args) {
    args.insert(args.begin(), "--check");
    return args;
}

BbsStart check_start(Handover h, const std::string& drop_name, const std::string& drop,
                     std::vector<std::string> args = kArgs, int rows = 25) {
    BbsStart s;
    s.bbs = "check";
    s.handover = h;
    s.drop_name = drop_name;
    s.drop_file = drop;
    s.args = check_args(std::move(args));
    s.stderr_on_line = false;
    s.rows = rows;
    return s;
}

const CheckCase kChecks[] = {
    {"StandardIoOnASizedPty",
     check_start(Handover::pty_session, "door32.sys", door32_sys("0", "-1", "\n"), kArgs, 50),
     0,
     {"Host files: DOOR32.SYS ", "User's name: Mary Roe", "Minutes left: 45",
      "Drop file's line: DOOR32.SYS line 1 (comm type) is 0: a standard I/O door",
      "Line: COM1 = stdio (DOOR_COM1 is not set: standard input and output are a terminal)",
      "Telnet: off (DOOR_TELNET auto: the line is not a TCP connection)", "Character set: cp437",
      "Page length: 49 (the caller's terminal has 50 rows)", "A call would start."}},
    {"NoLineAnywhere",
     check_start(Handover::nothing, "door32.sys", door32_sys("0", "-1", "\n")),
     99,
     {"Line: none: DOOR_COM1 is not set, and standard input and output are no terminal",
      "No call would start."}},
    {"InheritedSocket",
     check_start(Handover::inherited_socket, "DOOR32.SYS", door32_sys("2", "{fd}", "\r\n")),
     0,
     {"Line: COM1 = fd:5 (the drop file's handle)",
      "Drop file's line: DOOR32.SYS line 2 (socket handle) is \"5\": the inherited descriptor",
      "Telnet: on (DOOR_TELNET auto: the line is a TCP connection)",
      "Page length: 23 (no rows known: 24 rows)", "A call would start."}},
    {"HandleNotOpenStdioAPty",
     check_start(Handover::pty_session, "DOOR32.SYS", door32_sys("2", "977", "\r\n")),
     0,
     {"Line: COM1 = stdio (DOOR_COM1 is not set: standard input and output are a terminal)",
      "Warning: DOOR32.SYS line 2 (socket handle) is \"977\": descriptor 977 is not open",
      "A call would start."}},
    {"HandleNotOpenNoStdio",
     check_start(Handover::nothing, "DOOR32.SYS", door32_sys("2", "977", "\r\n")),
     99,
     {"No call would start: Error: DOOR32.SYS line 2 (socket handle) is \"977\": descriptor 977 "
      "is not open"}},
    {"ValuesThatLookWrong",
     check_start(Handover::pty_session, "DOOR32.SYS",
                 door32_sys("0", "0", "\r\n", "BBS", "3000", "300")),
     0,
     {"Minutes left: 3000", "Node: 300", "Warning: 3000 minutes left is more than a day",
      "Warning: node 300 is outside 1 to 255", "A call would start."}},
    {"ConnectBackLine",
     check_start(Handover::nothing, "DOOR.SYS", door_sys("COM1"), with_line("tcp:127.0.0.1:9")),
     0,
     {"Line: COM1 = tcp:127.0.0.1:9 (DOOR_COM1 names it)",
      "Line kind: a TCP connection to 127.0.0.1 port 9, made as the call starts",
      "Telnet: on (DOOR_TELNET auto: the line is a TCP connection)",
      "Page length: 24 (DOOR.SYS line 21)", "City: Millbrook, VT", "Home phone: 802 555-0101",
      "Last call (YYMMDD): 261220", "Times on: 12", "A call would start."}},
    {"PcboardFiles",
     check_start(Handover::pty_session, "PCBOARD.SYS", pcboard_sys(true),
                 {"QUORVAL.CNF", "{node}"}),
     0,
     {"Host files: PCBoard's PCBOARD.SYS ", "User's name: JOHN DOE",
      "Page length: 23 (the caller's USERS record)", "Line: COM1 = stdio", "A call would start."},
     "C/PCB"},
    {"PcboardSysNamingNobody",
     check_start(Handover::pty_session, "PCBOARD.SYS", pcboard_sys(false),
                 {"QUORVAL.CNF", "{node}"}),
     99,
     {"No call would start: User not logged in or Invalid PCBOARD.SYS!"},
     "C/PCB"},
    {"LocalFromADropFile",
     check_start(Handover::nothing, "door32.sys", door32_sys("0", "-1", "\n"),
                 {"QUORVAL.CNF", "{drop}", "LOCAL"}),
     0,
     {"Host files: DOOR32.SYS ", ", LOCAL: the sysop's session", "User's name: Mary Roe",
      "Connect speed: Local", "Line: none: LOCAL is a session at the sysop's keyboard",
      "A call would start."}},
    {"BadMinutes",
     check_start(Handover::pty_session, "DOOR32.SYS", door32_sys("0", "0", "\r\n", "BBS", "lots")),
     99,
     {"No call would start: Error: DOOR32.SYS line 9 (minutes left) is not a number: \"lots\""}},
};

class Checks : public ::testing::TestWithParam<CheckCase> {};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.label;
}

TEST_P(Checks, ReportWithoutACall) {
    const CheckCase& c = GetParam();
    qtest::DemoBoardCopy board(SOURCE_DIR);
    fs::create_directories(board.root.file(c.node));
    std::set<std::string> before = files_under(board.root.path());
    std::string drop;
    {
        qtest::BbsDoor door(c.start, kDoor, board.store(), board.root.file(c.node), board.env());
        drop = door.drop_path();
        EXPECT_EQ(door.wait_exit(20000), c.exit_code) << door.output();
        // What the report says, wherever the BBS put the door's output.
        bool on_line = c.start.handover == Handover::pty_session ||
                       c.start.handover == Handover::pipes ||
                       c.start.handover == Handover::socket_stdio;
        if (on_line) door.caller().wait_for_data("would start", 5000);
        std::string said = door.output() + (door.connected() ? door.caller().data() : "");
        for (const std::string& line : c.report)
            EXPECT_NE(said.find(line), std::string::npos) << "[" << line << "] not in\n" << said;
        EXPECT_EQ(said.find("\x1b["), std::string::npos) << "the check drew a screen";
        EXPECT_EQ(said.find("SECRET"), std::string::npos) << "DOOR.SYS's password shown";
    }
    std::set<std::string> after;
    for (const std::string& f : files_under(board.root.path()))
        if (f.rfind(drop + " ", 0) != 0) after.insert(f);
    EXPECT_EQ(after, before) << "the check wrote a file";
}

INSTANTIATE_TEST_SUITE_P(GoodAndBad, Checks, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return info.param.label; });

}  // namespace
