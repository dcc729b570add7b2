// The product list download end to end: the real quorval on a pty runs the PKZIP.exe and
// DSZ.com stand-ins from the store's utility directory; the caller's side runs lrzsz's
// receiver for the protocol picked, `unzip` checks the archive and its ORDER.FRM and
// PRICES.LST, and the department is left as it was. A failed start of DSZ.com is told to
// the caller and leaves the files; a location full of shell characters runs nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string describ = "Widget: a fine widget\r\nGadget: a better gadget\r\n\x1A";
const std::string prices = "Widget   9.95\r\nGadget  19.95\r\n\x1A";

// ORDER.FRM as the store lays it out, with the remit-to lines R1 to R3.
std::string order_form() {
    const std::string bar = "|" + std::string(63, ' ') + "|";
    std::string f = "REMIT TO:\r\nR1\r\nR2\r\nR3\r\n \r\n" + std::string(65, '-') + "\r\n" + bar +
                    "\r\n|    Name: " + std::string(51, '_') + "  |\r\n" + bar +
                    "\r\n| Address: " + std::string(51, '_') + "  |\r\n" + bar +
                    "\r\n|    City: " + std::string(21, '_') +
                    " State:______Zip Code:________  |\r\n" + bar +
                    "\r\n| Phone (REQUIRED)  (_____)" + std::string(24, '_') +
                    std::string(13, ' ') + "|\r\n" + bar + "\r\n" + std::string(64, '-') + "|\r\n";
    return f + "Widget: a fine widget\r\nGadget: a better gadget\r\n";
}

struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;
    std::string location;  // of department 1, as the configuration holds it

    explicit Board(const std::string& loc = "D1", bool with_dsz = true) : location(loc) {
        // The relay of run_on_line may still write to a receiver that has just ended.
        std::signal(SIGPIPE, SIG_IGN);
        host.write();
        qtest::write_store_board(dir, TOOLS_DIR, location, prices, with_dsz, describ);
    }
    void at(const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); }
    // From the start of the call to the transfer's announcement, with the choice typed.
    void to_transfer(const std::string& choice) {
        to_transfer(caller, dir.path(), host.env(), choice);
    }
    // The same for caller c on the node whose host files are in system_dir.
    void to_transfer(qtest::CallerPty& c, const std::string& system_dir,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::string& choice) {
        c.start({QUORVAL_BIN, "QUORVAL.CNF", system_dir}, dir.path(), env);
        auto step = [&c](const std::string& text, const std::string& keys) {
            qtest::at(c, text, keys);
        };
        step("Press (Enter) to continue:", "\r");
        step("Do you need help?", "\r");
        step("Enter the Department #", "1\r");
        step("Press (Enter) to continue:", "\r");
        step("Enter your Choice >", "3\r");
        step("Which Protocal you want to use?", "");
        step("Enter your Choice:", choice + "\r");
    }
    // True once the door has a child process (DSZ.com) running.
    bool wait_for_child(int timeout_ms = 15000) {
        std::string children = "/proc/" + std::to_string(caller.pid()) + "/task/" +
                               std::to_string(caller.pid()) + "/children";
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            std::ifstream in(children);
            std::string pid;
            if (in >> pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Leaves the store from the main menu.
    void leave() {
        at("Enter your Choice >", "Q\r");
        at("Enter the Department #", "Q\r");
        EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    }
};

void expect_archive(const std::string& zip, const std::string& cwd) {
    std::string out;
    EXPECT_EQ(qtest::run_program({"unzip", "-t", zip}, cwd, &out), 0) << out;
    std::string form, list;
    EXPECT_EQ(qtest::run_program({"unzip", "-p", zip, "ORDER.FRM"}, cwd, &form), 0);
    EXPECT_EQ(qtest::run_program({"unzip", "-p", zip, "PRICES.LST"}, cwd, &list), 0);
    std::string want = order_form();
    EXPECT_EQ(form.substr(0, want.size()), want);
    EXPECT_EQ(form.find_first_not_of('\x1A', want.size()), std::string::npos);  // nothing else
    EXPECT_EQ(list, prices);
}

struct Protocol {
    const char* name;
    const char* choice;
    std::vector<std::string> receiver;
    bool zmodem;  // the receiver starts once the sender's first frame is seen
    bool padded;
};

const Protocol protocols[] = {
    {"Zmodem", "z", {"rz", "-y"}, true, false},
    {"XmodemCRC", "C", {"rx", "-y", "ORDER1.ZIP"}, false, true},
    {"Xmodem1K", "X", {"rx", "-y", "ORDER1.ZIP"}, false, true},
    {"Ymodem", "Y", {"rb", "-y"}, false, false},
};

void PrintTo(const Protocol& p, std::ostream* os) {
    *os << p.name;
}

class StoreDownload : public ::testing::TestWithParam<Protocol> {};

TEST_P(StoreDownload, CallerReceivesTheArchiveAndTheDepartmentIsLeftClean) {
    const Protocol& p = GetParam();
    Board b;
    b.to_transfer(p.choice);
    b.at("Ready to start the file transfer, file name is ORDER1.ZIP", "");
    b.at("Press (Enter) to continue:", "\r");
    if (p.zmodem)
        ASSERT_TRUE(
            b.caller.wait_for_output("**\x18"
                                     "B00",
                                     15000));
    else
        ASSERT_TRUE(b.wait_for_child());
    EXPECT_EQ(b.caller.run_on_line(p.receiver, b.dir.file("caller"), 60000), 0)
        << b.caller.console_output();
    qtest::back_at_main_menu(b.caller);
    std::string got = b.dir.file("caller/ORDER1.ZIP");
    ASSERT_TRUE(qtest::file_exists(got));
    if (p.padded) qtest::cut_xmodem_padding(got);
    expect_archive(got, b.dir.path());
    b.leave();
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
    EXPECT_EQ(b.dir.read("D1/prices.lst"), prices);
}

INSTANTIATE_TEST_SUITE_P(Protocols, StoreDownload, ::testing::ValuesIn(protocols),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreDownloadChoice, QTouchesNoFileAndAnUnlistedChoiceSendsNothing) {
    Board b;
    b.to_transfer("q");
    b.at("Enter your Choice >", "3\r");
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    // A: PKZIP.exe packs, DSZ.com gets only the port and the archive, and both files go.
    b.at("Enter your Choice:", "A\r");
    b.at("file name is ORDER1.ZIP", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "");
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
    b.leave();
}

// Every node makes the same ORDER.FRM and archive in a department: while another node
// downloads from it, the caller is told to wait and nothing of theirs is written; once the
// other node is done, their download goes on.
TEST(StoreDownloadNodes, ADownloadWaitsWhileAnotherNodeHoldsTheDepartment) {
    Board b;
    qtest::OtherNodeHold other(b.dir.file("D1"));
    ASSERT_TRUE(other.held());
    b.to_transfer("A");
    b.at("Another caller is downloading from this department, please wait", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a retry or so
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
    other.release();
    b.at("file name is ORDER1.ZIP", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "");
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
    b.leave();
}

// Two nodes of a network board, each with its own host files, ask for department 1's list
// by Zmodem at the same time: the second waits until the first's transfer is done, then
// both callers receive a whole archive.
TEST(StoreDownloadNodes, TwoNodesAtOnceBothReceiveAWholeArchive) {
    Board b;
    b.host.dat.set(90, "-1").set(91, "1");
    b.host.write();
    qtest::TempDir node2_dir;
    qtest::HostSystem node2(node2_dir);
    node2.dat.set(90, "-1").set(91, "2");
    node2.write();
    qtest::CallerPty second;
    auto at2 = [&](const std::string& text, const std::string& keys) {
        qtest::at(second, text, keys);
    };
    b.to_transfer("Z");
    b.at("file name is ORDER1.ZIP", "");
    b.at("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(
        b.caller.wait_for_output("**\x18"
                                 "B00",
                                 15000));
    b.to_transfer(second, node2_dir.path(), node2.env(), "Z");
    at2("Another caller is downloading from this department, please wait", "");
    b.dir.mkdir("caller2");
    EXPECT_EQ(b.caller.run_on_line({"rz", "-y"}, b.dir.file("caller"), 60000), 0)
        << b.caller.console_output();
    qtest::back_at_main_menu(b.caller);
    at2("file name is ORDER1.ZIP", "");
    at2("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(
        second.wait_for_output("**\x18"
                               "B00",
                               15000));
    EXPECT_EQ(second.run_on_line({"rz", "-y"}, b.dir.file("caller2"), 60000), 0)
        << second.console_output();
    for (const char* got : {"caller/ORDER1.ZIP", "caller2/ORDER1.ZIP"}) {
        SCOPED_TRACE(got);
        ASSERT_TRUE(b.dir.exists(got));
        expect_archive(b.dir.file(got), b.dir.path());
    }
    b.leave();
    second.hang_up();
    EXPECT_EQ(second.wait_exit(20000), 0) << second.console_output();
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
}

TEST(StoreDownloadFailure, ExecFailureIsToldAndLeavesTheFiles) {
    Board b("D1", false);  // no DSZ.com in the utility directory
    b.to_transfer("Z");
    b.at("Press (Enter) to continue:", "\r");
    b.at("An Error has occured, Please notify the SYSOP", "");
    EXPECT_EQ(b.caller.raw().find("DOS Error"), std::string::npos);  // the sysop's only
    b.at("Press (Enter) to continue:", "\r");
    EXPECT_TRUE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_TRUE(b.dir.exists("D1/ORDER1.ZIP"));
    expect_archive(b.dir.file("D1/ORDER1.ZIP"), b.dir.path());
    b.leave();
}

// A caller who hangs up while the sender waits ends the transfer and the call at once.
TEST(StoreDownloadFailure, HangUpDuringTheTransferEndsTheCall) {
    Board b;
    b.to_transfer("Z");
    b.at("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(
        b.caller.wait_for_output("**\x18"
                                 "B00",
                                 15000));
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
}

// The location is handed to the programs as an argument, never to a shell.
TEST(StoreDownloadSafety, ShellCharactersInTheLocationRunNothing) {
    const std::string loc = "Q;W|E$(touch${IFS}PWNED)`touch${IFS}X`";
    Board b(loc);
    b.to_transfer("Z");
    b.at("Press (Enter) to continue:", "\r");
    ASSERT_TRUE(
        b.caller.wait_for_output("**\x18"
                                 "B00",
                                 15000));
    EXPECT_EQ(b.caller.run_on_line({"rz", "-y"}, b.dir.file("caller"), 60000), 0);
    qtest::back_at_main_menu(b.caller);
    expect_archive(b.dir.file("caller/ORDER1.ZIP"), b.dir.path());
    b.leave();
    for (const auto& e : std::filesystem::recursive_directory_iterator(b.dir.path())) {
        std::string name = e.path().filename().string();
        EXPECT_NE(name, "PWNED");
        EXPECT_NE(name, "X");
    }
    EXPECT_FALSE(b.dir.exists(loc + "/ORDER1.ZIP"));
}

}  // namespace
