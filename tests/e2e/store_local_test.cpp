// The store at the sysop's own keyboard (LOCAL mode) in a real terminal (tmux): the demo
// board as `make demo` runs it, through a department visit and a comment to the closing
// screen; a download there makes the archive and says that nothing is sent.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_terminal.h"

namespace {

void at(qtest::TmuxTerminal& t, const std::string& text, const std::string& keys) {
    ASSERT_TRUE(t.wait_for(text, 15000)) << "waiting for [" << text << "]\n" << t.capture();
    if (!keys.empty()) t.send_text(keys);
    t.send_keys({"Enter"});
}

// Runs the demo in t with its scratch copy in dir/run.
void start_demo(qtest::TmuxTerminal& t, const qtest::TempDir& dir) {
    std::string build =
        std::string(QUORVAL_BIN).substr(0, std::string(QUORVAL_BIN).rfind("/store/"));
    t.start(qtest::TmuxTerminal::quote(std::string(SOURCE_DIR) + "/demo/run-demo.sh") + " " +
                qtest::TmuxTerminal::quote(build),
            dir.path(), {{"QUORVAL_DEMO_RUN", dir.file("run")}});
}

TEST(StoreLocal, DemoBoardFromTitleToClosingScreen) {
    qtest::TempDir dir;
    qtest::TmuxTerminal t;
    start_demo(t, dir);
    at(t, "Press (Enter) to continue:", "");  // the title screen
    at(t, "Do you need help?", "N");
    at(t, "Enter the Department #", "3");
    at(t, "BOOKS & MANUALS", "");  // dept.scr
    at(t, "Enter your Choice >", "2");
    at(t, "DOS 3.3 Pocket Reference", "");  // the price list
    at(t, "Enter your Choice >", "C");
    at(t, "Enter your comment", "From the console");
    t.send_keys({"Enter"});
    at(t, "Enter your Choice >", "Q");
    at(t, "Enter the Department #", "Q");
    ASSERT_TRUE(t.wait_for("Demo ended (exit code 0)", 20000)) << t.capture();
    std::string comment = qtest::read_file(dir.file("run/C/QUORVAL/COMMENT.DAT"));
    EXPECT_NE(comment.find("User : SYSOP\r\nFrom the console\r\n\r\n"), std::string::npos)
        << comment;
    // The sysop's own record comes back with the hot-key bit cleared.
    std::string users = qtest::read_file(dir.file("run/C/PCB/MAIN/USERS"));
    ASSERT_EQ(users.size(), 400u);
    EXPECT_EQ(static_cast<unsigned char>(users[392]), 0x01);
}

TEST(StoreLocal, DownloadSaysNothingIsSentWithoutACaller) {
    qtest::TempDir dir;
    qtest::TmuxTerminal t;
    start_demo(t, dir);
    at(t, "Press (Enter) to continue:", "");
    at(t, "Do you need help?", "N");
    at(t, "Enter the Department #", "3");
    at(t, "BOOKS & MANUALS", "");
    at(t, "Enter your Choice >", "3");
    at(t, "Enter your Choice:", "Z");
    at(t, "No caller on the line: ORDER3.ZIP is not sent", "");
    at(t, "Enter your Choice >", "Q");
    at(t, "Enter the Department #", "Q");
    ASSERT_TRUE(t.wait_for("Demo ended (exit code 0)", 20000)) << t.capture();
    EXPECT_EQ(t.capture().find("An Error has occured"), std::string::npos) << t.capture();
    // The archive was made and is gone again with the form.
    EXPECT_FALSE(dir.exists("run/C/QUORVAL/BOOKS/ORDER3.ZIP"));
    EXPECT_FALSE(dir.exists("run/C/QUORVAL/BOOKS/ORDER.FRM"));
}

}  // namespace
