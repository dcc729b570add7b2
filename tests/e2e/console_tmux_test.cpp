// The door's local screen in a real terminal (tmux): drawn with the PC's glyphs and
// colours, the status rows kept, function keys and Ctrl-C as the sysop presses them,
// and the terminal given back in the modes it had on every way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_terminal.h"

namespace {

using qtest::TmuxTerminal;

// Runs command in a shell that reports the door's exit code and whether the terminal's
// modes (stty -g) are the same afterwards, then stays so the pane can be read.
std::string checked(const std::string& command) {
    return "a=$(stty -g); " + command +
           "; echo \"door-exit=$?\"; b=$(stty -g); "
           "if [ \"$a\" = \"$b\" ]; then echo TTY-RESTORED; else echo TTY-CHANGED; fi; "
           "sleep 100000";
}

std::string build_dir() {
    std::string bin = QUORVAL_BIN;
    return bin.substr(0, bin.rfind("/store/"));
}

TEST(ConsoleTerminal, UsageErrorShowsOnTheScreenAndTheTerminalComesBack) {
    qtest::TempDir dir;
    TmuxTerminal t;
    t.start(checked(TmuxTerminal::quote(QUORVAL_BIN)), dir.path());
    ASSERT_TRUE(t.wait_for("(15 second delay) Press (Enter):", 15000)) << t.capture();
    EXPECT_NE(t.capture().find("Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]"),
              std::string::npos)
        << t.capture();
    t.send_keys({"Enter"});
    ASSERT_TRUE(t.wait_for("door-exit=99", 15000)) << t.capture();
    ASSERT_TRUE(t.wait_for("TTY-", 5000));
    std::string screen = t.capture();
    EXPECT_NE(screen.find("TTY-RESTORED"), std::string::npos) << screen;
    // The door's last lines stay readable after it ended.
    EXPECT_NE(screen.find("Example: tarvik tarvik.cnf c:\\pcb2 LOCAL"), std::string::npos)
        << screen;
}

TEST(ConsoleTerminal, LocalSessionKeysStatusRowsAndExit) {
    qtest::TempDir dir;
    TmuxTerminal t;
    t.start(checked(TmuxTerminal::quote(std::string(SOURCE_DIR) + "/demo/run-demo.sh") + " " +
                    TmuxTerminal::quote(build_dir())),
            dir.path(), {{"QUORVAL_DEMO_RUN", dir.file("run")}});
    ASSERT_TRUE(t.wait_for("Press (Enter) to continue:", 20000)) << t.capture();
    std::string screen = t.capture();
    // The title's shades and blocks are drawn as their glyphs, in colour.
    EXPECT_NE(screen.find("\u2591\u2592\u2593\u2588"), std::string::npos) << screen;
    EXPECT_NE(t.capture_escapes().find("\x1b["), std::string::npos);
    std::string status = t.row(23) + "\n" + t.row(24);
    EXPECT_FALSE(t.row(24).empty()) << screen;

    t.send_keys({"C-c"});   // an ordinary key: the door goes on
    t.send_keys({"PgDn"});  // the status rows change to the caller view
    bool changed = false;
    for (int i = 0; i < 100 && !changed; ++i) {
        changed = t.row(23) + "\n" + t.row(24) != status;
        if (!changed) usleep(100000);
    }
    EXPECT_TRUE(changed) << t.capture();
    EXPECT_FALSE(t.exited());

    t.send_keys({"F8"});  // the sysop's disconnect key
    ASSERT_TRUE(t.wait_for("Automatic Disconnect Completed!", 15000)) << t.capture();
    ASSERT_TRUE(t.wait_for("door-exit=0", 20000)) << t.capture();
    ASSERT_TRUE(t.wait_for("TTY-", 5000));
    EXPECT_NE(t.capture().find("TTY-RESTORED"), std::string::npos) << t.capture();
}

}  // namespace
