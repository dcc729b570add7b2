// The product list download when the door is told to stop, and with a blank in the
// department's location: the real quorval on a pty, DSZ.com and lrzsz's sender running.
// SIGTERM (and SIGHUP) end the transfer and its sender at once and the call in order;
// SIGKILL takes the transfer programs with the door, and the next run on the node
// removes the form and the archive left behind. A location with a blank downloads.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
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

struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;
    std::string location;

    explicit Board(const std::string& loc = "D1") : location(loc) {
        std::signal(SIGPIPE, SIG_IGN);
        host.write();
        qtest::write_store_board(dir, TOOLS_DIR, location, prices);
    }
    void at(const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); }
    void start(qtest::CallerPty& c, std::vector<std::string> front = {}) {
        for (const std::string& p :
             {std::string(QUORVAL_BIN), std::string("QUORVAL.CNF"), dir.path()})
            front.push_back(p);
        c.start(front, dir.path(), host.env());
    }
    // From the start of the call to the sender's first Zmodem frame.
    void to_running_transfer(std::vector<std::string> front = {}) {
        start(caller, front);
        qtest::to_zmodem_download(
            [this](const std::string& text, const std::string& keys) { at(text, keys); });
        ASSERT_TRUE(
            caller.wait_for_output("**\x18"
                                   "B00",
                                   15000))
            << caller.console_output();
    }
    // DSZ.com and the lrzsz sender under it.
    std::vector<int> transfer_processes() { return qtest::transfer_processes(caller.pid()); }
    bool files_left() {
        return dir.exists(location + "/ORDER.FRM") || dir.exists(location + "/ORDER1.ZIP");
    }
};

TEST(DownloadSignals, TermOrHangUpSignalEndsTheTransferAndTheCallInOrder) {
    for (int sig : {SIGTERM, SIGHUP}) {
        Board b;
        b.to_running_transfer();
        std::vector<int> transfer = b.transfer_processes();
        ASSERT_EQ(transfer.size(), 2u) << "DSZ.com and its sender";
        kill(b.caller.pid(), sig);
        // The sender would wait out its own time-outs (10 s here) with nobody answering.
        EXPECT_TRUE(qtest::all_gone(transfer, 5000)) << strsignal(sig);
        EXPECT_TRUE(b.caller.wait_for("Thanks for calling", 20000)) << b.caller.screen();
        EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
        EXPECT_FALSE(b.files_left()) << strsignal(sig);
        EXPECT_FALSE(b.dir.exists("DLOAD.TMP"));
        // The caller saw the call end as the signal's kind of end.
        EXPECT_TRUE(b.caller.wait_for_output(
            sig == SIGTERM ? "Automatic Disconnect Completed!" : "Carrier Lost", 1000))
            << b.caller.screen();
    }
}

// Started under umask 000, the files a download makes (the order form, the archive the
// archiver writes, the note of the files in progress, the department's hold) are writable
// by their owner alone while the transfer runs.
TEST(DownloadSignals, TheDownloadsFilesAreNotWritableByOthersUnderAnOpenUmask) {
    Board b;
    b.to_running_transfer({"/bin/sh", "-c", "umask 000; exec \"$@\"", "sh"});
    for (const std::string& f : {b.location + "/ORDER.FRM", b.location + "/ORDER1.ZIP",
                                 std::string("DLOAD.TMP"), b.location + "/download.lck"}) {
        struct stat st {};
        ASSERT_EQ(stat(b.dir.file(f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 022, 0u) << f << " is " << std::oct << (st.st_mode & 0777);
    }
    kill(b.caller.pid(), SIGTERM);
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
}

TEST(DownloadSignals, KillTakesTheTransferAlongAndTheNextRunRemovesItsFiles) {
    Board b;
    b.to_running_transfer();
    std::vector<int> transfer = b.transfer_processes();
    ASSERT_EQ(transfer.size(), 2u);
    kill(b.caller.pid(), SIGKILL);
    EXPECT_EQ(b.caller.wait_exit(5000), 128 + SIGKILL);
    EXPECT_TRUE(qtest::all_gone(transfer, 5000));
    EXPECT_TRUE(b.files_left());
    // The next call on the node.
    qtest::CallerPty next;
    b.start(next);
    ASSERT_TRUE(next.wait_for("Press (Enter) to continue:", 15000)) << next.console_output();
    EXPECT_FALSE(b.files_left());
    EXPECT_FALSE(b.dir.exists("DLOAD.TMP"));
    EXPECT_EQ(b.dir.read(b.location + "/prices.lst"), prices);
    next.hang_up();
    EXPECT_EQ(next.wait_exit(20000), 0);
}

// The names a killed run left are another node's once that node downloads from the
// department: the next run on the killed node leaves them to it.
TEST(DownloadSignals, LeftoversStayWhileAnotherNodeHoldsTheirDepartment) {
    Board b;
    b.to_running_transfer();
    kill(b.caller.pid(), SIGKILL);
    EXPECT_EQ(b.caller.wait_exit(5000), 128 + SIGKILL);
    ASSERT_TRUE(b.files_left());
    qtest::OtherNodeHold other(b.dir.file(b.location));
    ASSERT_TRUE(other.held());
    qtest::CallerPty next;
    b.start(next);
    ASSERT_TRUE(next.wait_for("Press (Enter) to continue:", 15000)) << next.console_output();
    EXPECT_TRUE(b.files_left());
    EXPECT_FALSE(b.dir.exists("DLOAD.TMP"));
    next.hang_up();
    EXPECT_EQ(next.wait_exit(20000), 0);
}

TEST(DownloadPaths, ADepartmentLocationWithBlanksDownloads) {
    Board b("My Store/Dept One");
    b.to_running_transfer();
    EXPECT_EQ(b.caller.run_on_line({"rz", "-y"}, b.dir.file("caller"), 60000), 0)
        << b.caller.console_output();
    std::string out, list;
    const std::string zip = b.dir.file("caller/ORDER1.ZIP");
    EXPECT_EQ(qtest::run_program({"unzip", "-t", zip}, b.dir.path(), &out), 0) << out;
    EXPECT_EQ(qtest::run_program({"unzip", "-p", zip, "PRICES.LST"}, b.dir.path(), &list), 0);
    EXPECT_EQ(list, prices);
    for (int tries = 0; tries < 8 && !b.caller.wait_for("Enter your Choice >", 2000); ++tries)
        b.caller.send("\r");
    b.at("Enter your Choice >", "Q\r");
    b.at("Enter the Department #", "Q\r");
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    EXPECT_FALSE(b.files_left());
}

}  // namespace
