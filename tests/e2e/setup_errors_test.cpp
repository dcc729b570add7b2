// Set-up mistakes as a sysop makes them, on the real quorval with no local screen: a
// line variable that names no usable descriptor or no line at all ends the call at once
// with a message that names it, exit 99; the lines the local screen would have shown
// at start-up reach standard error; --help and --version answer and touch nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

struct Board : qtest::ShopBoard {
    Board() : ShopBoard("Setup BBS") {}
    // The door's exit code; the pty is on COM<port> and env may rename the line.
    int run(const std::vector<std::string>& params, const qtest::EnvList& extra = {},
            int port = 1) {
        std::vector<std::string> argv{QUORVAL_BIN};
        argv.insert(argv.end(), params.begin(), params.end());
        qtest::EnvList env = host.env();
        env.insert(env.end(), extra.begin(), extra.end());
        caller.start(argv, dir.path(), env, port);
        return caller.wait_exit(20000);
    }
};

TEST(SetupErrors, LineVariablesThatNameNoUsableLine) {
    struct Case {
        const char* what;
        qtest::EnvList env;
        int port;  // the pty's own variable: 2 leaves DOOR_COM1 to env
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a descriptor that is not open",
         {{"DOOR_COM1", "fd:999"}},
         1,
         "DOOR_COM1=fd:999: descriptor 999 is not open"},
        {"a descriptor that is no line (/dev/null)",
         {{"DOOR_COM1", "fd:0"}},
         1,
         "DOOR_COM1=fd:0: descriptor 0 is not a terminal, socket or pipe"},
        {"no variable for the host's port", {}, 2, "Cannot open COM1: DOOR_COM1 is not set"},
        {"a device that does not exist",
         {{"DOOR_COM1", "/dev/ttyNONE9"}},
         1,
         "Cannot open COM1: /dev/ttyNONE9: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        qtest::HostFilesKept kept(b.dir);
        EXPECT_EQ(b.run({"QUORVAL.CNF", b.dir.path()}, c.env, c.port), 99)
            << b.caller.console_output();
        kept.expect_untouched();
        EXPECT_NE(b.caller.console_output().find(c.message), std::string::npos)
            << b.caller.console_output();
        EXPECT_NE(b.host.door_err().find(c.message), std::string::npos) << b.host.door_err();
        EXPECT_EQ(b.host.caller_log().find("Carrier Lost"), std::string::npos);
    }
}

TEST(SetupErrors, HeadlessStartUpLinesReachStandardError) {
    {
        Board b;
        EXPECT_EQ(b.run({"QUORVAL.CNF"}), 99);
        std::string out = b.caller.console_output();
        EXPECT_NE(out.find("Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("Error:  Invalid command parameters\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("15 second delay"), std::string::npos) << out;
    }
    {
        Board b;
        b.dir.write("PCBOARD.SYS", b.host.sys.text(84, 25, "").bytes());  // nobody logged on
        EXPECT_EQ(b.run({"QUORVAL.CNF", b.dir.path()}), 0);
        EXPECT_NE(b.caller.console_output().find("User not logged in or Invalid PCBOARD.SYS!"),
                  std::string::npos)
            << b.caller.console_output();
    }
}

TEST(SetupErrors, HelpAndVersionAnswerAndTouchNothing) {
    for (const char* word : {"--help", "--version"}) {
        SCOPED_TRACE(word);
        Board b;
        EXPECT_EQ(b.run({word}), 0);
        std::string out = b.caller.console_output();
        EXPECT_NE(out.find(word == std::string("--help") ? "DOOR_COM1" : "quorval 3.6"),
                  std::string::npos)
            << out;
        EXPECT_FALSE(b.dir.exists("$door.err"));
    }
}

}  // namespace
