// Downloads and hang-ups on the handovers where the caller's line is the door's
// controlling terminal (telnetd, a getty, a forkpty BBS): the real quorval on a pty that
// is its standard input, output and controlling terminal, DSZ.com and lrzsz's sender
// running on it, the caller's side running lrzsz's receiver.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string prices = "Widget   9.95\r\nGadget  19.95\r\n\x1A";

struct SessionBoard {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;

    SessionBoard() {
        std::signal(SIGPIPE, SIG_IGN);
        host.write();
        qtest::write_store_board(dir, TOOLS_DIR, "D1", prices);
        caller.run_in_caller_session();
    }
    void start() {
        qtest::EnvList env = host.env();
        env.push_back({"DOOR_COM1", "stdio"});
        caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), env);
    }
    void at(const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); }
    void to_transfer(const std::string& choice) {
        start();
        at("Press (Enter) to continue:", "\r");
        at("Do you need help?", "\r");
        at("Enter the Department #", "1\r");
        at("Press (Enter) to continue:", "\r");
        at("Enter your Choice >", "3\r");
        at("Enter your Choice:", choice + "\r");
        at("Ready to start the file transfer", "");
        at("Press (Enter) to continue:", "\r");
    }
};

TEST(HandoverTransfer, ZmodemReachesTheReceiverWhenTheLineIsTheControllingTerminal) {
    SessionBoard b;
    b.to_transfer("Z");
    ASSERT_TRUE(
        b.caller.wait_for_output("**\x18"
                                 "B00",
                                 15000))
        << b.caller.console_output();
    EXPECT_EQ(b.caller.run_on_line({"rz", "-y"}, b.dir.file("caller"), 60000), 0)
        << b.caller.console_output();
}

}  // namespace
