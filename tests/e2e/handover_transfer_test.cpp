// Downloads and hang-ups where the caller's line is the door's controlling terminal
// (telnetd, a getty, a forkpty BBS): the real quorval on a pty that is its standard
// input, output and controlling terminal, DSZ.com and lrzsz's sender on that line, the
// caller's side running lrzsz's receiver. Then each BBS's way of ending a call (its
// signals in order, closing its side of the pty, a socket closed), at a prompt and in
// the middle of a download: the door ends with exit 0 and leaves no process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bbs_handover.h"
#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string prices = "Widget   9.95\r\nGadget  19.95\r\n\x1A";
const std::string zmodem_start =
    "**\x18"
    "B00";

enum class DropFile { pcboard_sys, door_sys };

// The download store with its caller inside the door's own terminal session.
struct SessionBoard {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;
    DropFile drop;

    explicit SessionBoard(DropFile d = DropFile::pcboard_sys) : drop(d) {
        std::signal(SIGPIPE, SIG_IGN);
        host.write();
        if (drop == DropFile::door_sys) dir.write("node/DOOR.SYS", qtest::door_sys("COM1:"));
        qtest::write_store_board(dir, TOOLS_DIR, "D1", prices);
        caller.run_in_caller_session();
    }
    // prefix: a program the door runs under (faketime and its arguments).
    void start(std::vector<std::string> prefix = {}) {
        // As a BBS starts a standard I/O door: no variable names the line, and a drop-file
        // call needs not even the fixture's drive mapping for PCBOARD.DAT.
        qtest::EnvList env = drop == DropFile::door_sys ? qtest::EnvList{} : host.env();
        env.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
        const std::string host_files =
            drop == DropFile::door_sys ? dir.file("node/DOOR.SYS") : dir.path();
        for (const std::string& a :
             {std::string(QUORVAL_BIN), std::string("QUORVAL.CNF"), host_files})
            prefix.push_back(a);
        caller.start(prefix, dir.path(), env);
    }
    void at(const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); }
    // From the start of the call to the transfer's start, with the protocol chosen.
    void to_transfer(const std::string& choice, const std::vector<std::string>& prefix = {}) {
        start(prefix);
        at("Press (Enter) to continue:", "\r");
        at("Do you need help?", "\r");
        at("Enter the Department #", "1\r");
        at("Press (Enter) to continue:", "\r");
        at("Enter your Choice >", "3\r");
        at("Enter your Choice:", choice + "\r");
        at("Ready to start the file transfer", "");
        at("Press (Enter) to continue:", "\r");
    }
    // DSZ.com and the sender under it, once both run.
    std::vector<int> transfer_processes() {
        return qtest::wait_for_transfer_processes(caller.pid());
    }
    // A Zmodem receiver's last bytes can reach the door more than a second after the
    // sender ended (lrzsz's rz as the test's relay hands them on at its exit), past the
    // door's settling of the line: an Enter first, as a caller would press, answers
    // whatever they typed, and the menu comes back.
    void leave() {
        at("Enter your Choice >", "\r");
        at("Enter your Choice >", "Q\r");
        at("Enter the Department #", "Q\r");
        EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    }
};

void expect_whole_archive(const std::string& zip, const std::string& cwd) {
    std::string out, list;
    EXPECT_EQ(qtest::run_program({"unzip", "-t", zip}, cwd, &out), 0) << out;
    EXPECT_EQ(qtest::run_program({"unzip", "-p", zip, "PRICES.LST"}, cwd, &list), 0);
    EXPECT_EQ(list, prices);
}

struct TransferCase {
    const char* name;
    DropFile drop;
    const char* choice;
    std::vector<std::string> receiver;
    bool zmodem;  // the receiver starts at the sender's first frame
};

const TransferCase transfer_cases[] = {
    {"ZmodemPcboardSys", DropFile::pcboard_sys, "Z", {"rz", "-y"}, true},
    {"XmodemPcboardSys", DropFile::pcboard_sys, "C", {"rx", "-y", "ORDER1.ZIP"}, false},
    {"ZmodemDoorSys", DropFile::door_sys, "Z", {"rz", "-y"}, true},
    {"Xmodem1KDoorSys", DropFile::door_sys, "X", {"rx", "-y", "ORDER1.ZIP"}, false},
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class ControllingTerminalDownload : public ::testing::TestWithParam<TransferCase> {};

TEST_P(ControllingTerminalDownload, ReachesTheReceiverWholeAndTheCallGoesOn) {
    const TransferCase& c = GetParam();
    SessionBoard b(c.drop);
    b.to_transfer(c.choice);
    if (c.zmodem)
        ASSERT_TRUE(b.caller.wait_for_output(zmodem_start, 15000)) << b.caller.console_output();
    else
        ASSERT_EQ(b.transfer_processes().size(), 2u) << b.caller.console_output();
    EXPECT_EQ(b.caller.run_on_line(c.receiver, b.dir.file("caller"), 60000), 0)
        << b.caller.console_output();
    qtest::back_at_main_menu(b.caller);
    const std::string got = b.dir.file("caller/ORDER1.ZIP");
    ASSERT_TRUE(qtest::file_exists(got));
    if (!c.zmodem) qtest::cut_xmodem_padding(got);
    expect_whole_archive(got, b.dir.path());
    b.leave();
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Handovers, ControllingTerminalDownload,
                         ::testing::ValuesIn(transfer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// DSZ.com started in the background of its line by a job-control shell takes the
// foreground for its transfer itself, and gives it back: the shell then reads the line.
TEST(ControllingTerminalDsz, LeftInTheBackgroundItTakesTheForegroundForItsTransfer) {
    qtest::TempDir dir;
    const std::string body(3072, 'q');  // whole 128-byte blocks: Xmodem adds no padding
    dir.write("FILE.TXT", body);
    dir.mkdir("caller");
    qtest::CallerPty caller;
    caller.run_in_caller_session();
    caller.start({"/bin/bash", "-c",
                  "set -m; \"$0\" port 1 sx FILE.TXT & wait $!; echo \"dsz=$?\" >&2; "
                  "read -r line; echo \"read=$line\" >&2",
                  std::string(TOOLS_DIR) + "/DSZ.com"},
                 dir.path(), {{"DOOR_COM1", "stdio"}});
    EXPECT_EQ(caller.run_on_line({"rx", "-y", "FILE.TXT"}, dir.file("caller"), 20000), 0)
        << caller.console_output();
    EXPECT_EQ(dir.read("caller/FILE.TXT"), body);
    caller.send("back\n");
    EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    EXPECT_NE(caller.console_output().find("dsz=0"), std::string::npos) << caller.console_output();
    EXPECT_NE(caller.console_output().find("read=back"), std::string::npos)
        << caller.console_output();
}

// A transfer program that never ends is waited for no longer than the keyboard time-out
// or the time left: the door ends it and its group (SIGTERM, then SIGKILL for one that
// ignores it; one stopped by its terminal is continued to take its SIGTERM), then the
// call, as that limit ends a call. The whole door runs ten times fast under faketime.
const char* const ignores_term = "trap '' TERM\nwhile :; do sleep 1; done\n";
const char* const stopped =
    "trap 'echo ended > TERM.SEEN; exit 0' TERM\nkill -STOP $$\n"
    "while :; do sleep 1; done\n";

struct StuckCase {
    const char* name;
    const char* keyboard_minutes;  // PCBOARD.DAT line 89
    std::int16_t minutes_allowed;  // PCBOARD.SYS
    const char* program;           // DSZ.com's shell script
    const char* message;
    bool term_taken;  // the program's SIGTERM trap ran
};

class StuckTransfer : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckTransfer, IsEndedAtTheCallsLimit) {
    const StuckCase& c = GetParam();
    SessionBoard b;
    b.host.dat.set(89, c.keyboard_minutes);
    b.host.sys.int16(61, c.minutes_allowed);
    b.host.write();
    std::filesystem::remove(b.dir.file("UTIL/DSZ.com"));
    b.dir.write("UTIL/DSZ.com", std::string("#!/bin/sh\n") + c.program);
    chmod(b.dir.file("UTIL/DSZ.com").c_str(), 0755);
    b.to_transfer("Z", {"/usr/bin/faketime", "-f", "+0 x10"});
    // faketime runs the door as its child.
    std::vector<int> stuck;
    for (int waited = 0; waited < 15000 && stuck.empty(); waited += 20) {
        for (int door : qtest::child_pids(b.caller.pid()))
            for (int pid : qtest::child_pids(door))
                if (qtest::read_file("/proc/" + std::to_string(pid) + "/cmdline").find("DSZ.com") !=
                    std::string::npos)
                    stuck.push_back(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(stuck.size(), 1u) << b.caller.console_output() << b.caller.screen();
    EXPECT_TRUE(b.caller.wait_for_output(c.message, 30000)) << b.caller.screen();
    EXPECT_EQ(b.caller.wait_exit(30000), 0) << b.caller.console_output();
    EXPECT_TRUE(qtest::all_gone(stuck, 1000));
    EXPECT_EQ(b.dir.exists("TERM.SEEN"), c.term_taken);
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
}

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Limits, StuckTransfer,
                         ::testing::Values(StuckCase{"KeyboardTimeOut", "1", 120, ignores_term,
                                                     "Keyboard Time Expired!", false},
                                           StuckCase{"TimeLeft", "10", 2, ignores_term,
                                                     "Time Limit Exceeded!", false},
                                           StuckCase{"StoppedProgram", "1", 120, stopped,
                                                     "Keyboard Time Expired!", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Hang-ups ---

enum class HangUp { host_signals, pty_closed };
enum class Moment { at_prompt, mid_download };

struct HangUpCase {
    const char* name;
    HangUp how;
    Moment when;
};

// The host's signals as Synchronet sends them: SIGHUP, SIGTERM 5 s later if the door
// still runs, SIGKILL 5 s after that. Which of them the door's end followed (1, 2 or 3),
// and its exit code.
std::pair<int, int> host_signals(qtest::CallerPty& caller) {
    const int signals[] = {SIGHUP, SIGTERM, SIGKILL};
    for (int step = 0; step < 3; ++step) {
        kill(caller.pid(), signals[step]);
        int code = caller.wait_exit(step < 2 ? 5000 : 20000);
        if (code != -1) return {step + 1, code};
    }
    return {0, -1};
}

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.name;
}

class ControllingTerminalHangUp : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(ControllingTerminalHangUp, EndsTheCallInOrderWithNothingLeft) {
    const HangUpCase& c = GetParam();
    SessionBoard b;
    std::vector<int> transfer;
    if (c.when == Moment::mid_download) {
        b.to_transfer("Z");
        ASSERT_TRUE(b.caller.wait_for_output(zmodem_start, 15000)) << b.caller.console_output();
        transfer = b.transfer_processes();
        ASSERT_EQ(transfer.size(), 2u) << "DSZ.com and its sender";
    } else {
        b.start();
        ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:", 15000))
            << b.caller.console_output();
    }
    if (c.how == HangUp::host_signals) {
        auto [step, code] = host_signals(b.caller);
        EXPECT_EQ(step, 1) << "the door outlived its SIGHUP";
        EXPECT_EQ(code, 0) << b.caller.console_output();
    } else {
        b.caller.hang_up();
        EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    }
    EXPECT_TRUE(qtest::all_gone(transfer, 1000));
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
    EXPECT_FALSE(b.dir.exists("DLOAD.TMP"));
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, ControllingTerminalHangUp,
    ::testing::Values(HangUpCase{"HostSignalsAtAPrompt", HangUp::host_signals, Moment::at_prompt},
                      HangUpCase{"HostSignalsMidDownload", HangUp::host_signals,
                                 Moment::mid_download},
                      HangUpCase{"PtyClosedAtAPrompt", HangUp::pty_closed, Moment::at_prompt},
                      HangUpCase{"PtyClosedMidDownload", HangUp::pty_closed, Moment::mid_download}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller on a socket (standard input and output of an inetd-style service, telnet
// spoken by the door) whose connection closes, at a prompt and mid-download.
class SocketHangUp : public ::testing::TestWithParam<Moment> {};

TEST_P(SocketHangUp, EndsTheCallInOrderWithNothingLeft) {
    std::signal(SIGPIPE, SIG_IGN);
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    host.write();
    qtest::write_store_board(dir, TOOLS_DIR, "D1", prices);
    qtest::TelnetCaller caller;
    qtest::EnvList env = host.env();
    caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), env, true);
    std::vector<int> transfer;
    auto at = [&](const std::string& text, const std::string& keys) {
        ASSERT_TRUE(caller.wait_for(text, 15000)) << text << "\n" << caller.screen();
        caller.send(keys);
    };
    if (GetParam() == Moment::mid_download) {
        qtest::to_zmodem_download(at);
        for (int i = 0; i < 750 && caller.data().find(zmodem_start) == std::string::npos; ++i)
            usleep(20000);
        ASSERT_NE(caller.data().find(zmodem_start), std::string::npos) << caller.screen();
        transfer = qtest::transfer_processes(caller.pid());
        ASSERT_EQ(transfer.size(), 2u);
    } else {
        at("Press (Enter) to continue:", "");
    }
    caller.hang_up();
    EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    EXPECT_TRUE(qtest::all_gone(transfer, 1000));
    EXPECT_FALSE(dir.exists("D1/ORDER1.ZIP"));
    EXPECT_FALSE(dir.exists("DLOAD.TMP"));
}

INSTANTIATE_TEST_SUITE_P(Moments, SocketHangUp,
                         ::testing::Values(Moment::at_prompt, Moment::mid_download),
                         [](const auto& info) {
                             return std::string(info.param == Moment::at_prompt ? "AtAPrompt"
                                                                                : "MidDownload");
                         });

}  // namespace
