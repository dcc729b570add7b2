// DOOR_CHARSET=auto end to end: the real quorval on one end of a loopback telnet
// connection (descriptor 3), a scripted terminal on the other that answers the door's
// cursor position questions as a UTF-8 terminal, as a CP437 terminal, or not at all.
// The store's CP437 glyphs then reach the caller as UTF-8 or as their own bytes, the
// caller's keys are taken throughout, and a terminal that never answers still gets the
// call after the probe's 500 ms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/support/host_fixture.h"
#include "tests/support/line_caller.h"
#include "tests/support/scripted_terminal.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

struct ProbeCase {
    const char* name;
    qtest::Terminal terminal;
    bool utf8;  // what the door must find
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class DoorCharsetProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DoorCharsetProbe, TheStoresGlyphsReachTheCallerInTheTerminalsCharacterSet) {
    const ProbeCase& c = GetParam();
    std::signal(SIGPIPE, SIG_IGN);
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    host.write();
    qtest::write_shop(dir, "Probe BBS");
    dir.write("D1/dept.scr", "Shade \xB0\xB1 end\r\n\x1A");
    int port = 0;
    const int listener = qtest::tcp_listen(&port);
    const int caller_end = qtest::tcp_connect(port);
    const int door_end = qtest::tcp_accept(listener);
    close(listener);
    ASSERT_GE(door_end, 0);
    qtest::EnvList env = host.env();
    env.push_back({"DOOR_COM1", "fd:3"});
    env.push_back({"DOOR_CHARSET", "auto"});
    env.push_back({"DOOR_CONSOLE", "none"});
    qtest::Launched door({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), env,
                         {{3, door_end}});
    close(door_end);
    qtest::ScriptedTerminal terminal(caller_end, c.terminal);
    auto at = [&](const std::string& text, const std::string& keys) {
        ASSERT_TRUE(terminal.wait_for(text)) << text << "\n" << door.output();
        terminal.send(keys);
    };
    at("Press (Enter) to continue:", "\r");
    at("Do you need help?", "\r");  // the shop's one department follows
    ASSERT_TRUE(terminal.wait_for(" end"));
    const std::string seen = terminal.received();
    if (c.utf8)
        EXPECT_NE(seen.find("Shade \xE2\x96\x91\xE2\x96\x92 end"), std::string::npos);
    else
        EXPECT_NE(seen.find("Shade \xB0\xB1 end"), std::string::npos);
    // The probe came before the call's first screen, and a terminal that never answered
    // was asked once and had nothing drawn.
    const std::size_t first_screen = seen.find("Press (Enter)");
    EXPECT_LT(seen.find("\x1b[6n"), first_screen);
    if (c.terminal == qtest::Terminal::silent) {
        EXPECT_EQ(seen.find("\x1b[6n"), seen.rfind("\x1b[6n"));
        EXPECT_EQ(seen.find("\xC3\xA9"), std::string::npos);
    }
    terminal.hang_up();
    EXPECT_EQ(door.wait_exit(20000), 0) << door.output();
    close(caller_end);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, DoorCharsetProbe,
    ::testing::Values(ProbeCase{"Utf8Terminal", qtest::Terminal::utf8, true},
                      ProbeCase{"Cp437Terminal", qtest::Terminal::cp437, false},
                      ProbeCase{"SilentTerminal", qtest::Terminal::silent, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
