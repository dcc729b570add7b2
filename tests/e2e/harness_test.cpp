// The test harness itself: the caller's pty with its terminal emulator, and the tmux
// terminal, checked against plain shell programs before the door relies on them.
#include <gtest/gtest.h>

#include "tests/support/caller_pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_terminal.h"

using namespace qtest;

TEST(Harness, CallerPtyRendersCp437AndColourAndCarriesKeys) {
    TempDir dir;
    CallerPty caller;
    caller.start({"/bin/sh", "-c",
                  "printf '\\260 hi\\r\\n\\033[31mred\\033[0m\\r\\n' > $DOOR_COM1;"
                  " read x < $DOOR_COM1; echo \"got $x\" > $DOOR_COM1; exit 7"},
                 dir.path());
    ASSERT_TRUE(caller.wait_for("\u2591 hi")) << caller.screen();
    EXPECT_EQ(caller.cell(1, 0).fg, 1);
    caller.send("abc\n");
    ASSERT_TRUE(caller.wait_for("got abc")) << caller.screen();
    EXPECT_EQ(caller.wait_exit(), 7);
}

TEST(Harness, TmuxTerminalTypesAndReportsExitCode) {
    TempDir dir;
    TmuxTerminal term;
    term.start("printf 'hello\\n'; read x; echo \"typed $x\"; exit 3", dir.path());
    ASSERT_TRUE(term.wait_for("hello")) << term.capture();
    term.send_text("zz");
    term.send_keys({"Enter"});
    ASSERT_TRUE(term.wait_for("typed zz")) << term.capture();
    EXPECT_EQ(term.wait_exit(), 3);
}
