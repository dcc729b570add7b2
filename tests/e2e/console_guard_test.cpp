// The caller never reaches the sysop's console: the real quorval started inside the
// caller's own terminal session (a "standard I/O" door, DOOR_CONSOLE unset), its line
// named in every way a start script may name that terminal. The door must run without
// a local screen and say so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

const char kRefusal[] = "The local console is the caller's line: running without a local screen.";

struct Naming {
    const char* label;
    const char* line;     // DOOR_COM1; "" stands for the slave's own path
    const char* console;  // DOOR_CONSOLE; nullptr: unset, the door inside the caller's session
};

class ConsoleGuard : public ::testing::TestWithParam<Naming> {};

TEST_P(ConsoleGuard, TheCallersTerminalIsNeverTheSysopsConsole) {
    const Naming& n = GetParam();
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::write_shop(dir, "Guard BBS");
    host.write();
    qtest::CallerPty caller;
    if (!n.console) caller.run_in_caller_session();
    qtest::EnvList env = host.env();
    env.push_back({"TERM", "xterm"});  // a terminal the local screen could be drawn on
    if (*n.line) env.push_back({"DOOR_COM1", n.line});
    if (n.console) env.push_back({"DOOR_CONSOLE", "@slave"});
    caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), env);

    ASSERT_TRUE(caller.wait_for("Press (Enter) to continue:")) << caller.screen() << "\n"
                                                               << caller.console_output();
    // A local screen drawn there would take the caller's terminal over (curses switches
    // it to its alternate screen first) and read the caller's keys as the sysop's.
    EXPECT_EQ(caller.raw().find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(caller.console_output().find(kRefusal), std::string::npos) << caller.console_output();
    caller.hang_up();
    EXPECT_NE(caller.wait_exit(), -1);
}

INSTANTIATE_TEST_SUITE_P(EveryNaming, ConsoleGuard,
                         ::testing::Values(Naming{"DevicePath", "", nullptr},
                                           Naming{"Stdio", "stdio", nullptr},
                                           Naming{"FdZero", "fd:0", nullptr},
                                           Naming{"FdOne", "fd:1", nullptr},
                                           Naming{"ControllingTty", "/dev/tty", nullptr},
                                           Naming{"DevStdin", "/dev/stdin", nullptr},
                                           Naming{"ProcFd", "/proc/self/fd/0", nullptr},
                                           Naming{"ConsoleVariable", "", "@slave"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
