// A download whose helper fails, on the real quorval with a caller on a pty and no local
// screen: whatever went wrong (a utility directory that is missing, a helper that ends
// with an error, the sender missing from PATH) leaves the sysop a line naming the
// program and the reason on standard error and in the caller log, with the helper's
// own message beside it on standard error, and none of it on the caller's line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

struct Case {
    const char* what;
    void (*prepare)(const qtest::TempDir& dir);
    qtest::EnvList env;
    std::vector<std::string> on_stderr;  // lines the door's standard error holds
    std::string logged;                  // the caller log's entry (62 characters, padded)
    bool error_step;                     // the caller is told to notify the sysop
};

void no_utility_directory(const qtest::TempDir& dir) {
    std::filesystem::remove_all(dir.file("UTIL"));
}

void failing_dsz(const qtest::TempDir& dir) {
    std::filesystem::remove(dir.file("UTIL/DSZ.com"));
    dir.write("UTIL/DSZ.com", "#!/bin/sh\necho 'DSZ: no carrier on port 1' >&2\nexit 1\n");
    chmod(dir.file("UTIL/DSZ.com").c_str(), 0755);
}

void as_built(const qtest::TempDir&) {}

std::string log_entry(const std::string& text) {
    std::string line = "      " + text;
    line.resize(62, ' ');
    return line;
}

const Case cases[] = {
    {"the utility directory is missing",
     no_utility_directory,
     {},
     {"quorval: UTIL\\PKZIP.exe could not be started: DOS error 2 (program not found)\n"},
     log_entry("PKZIP.exe could not be started: DOS error 2"),
     true},
    {"DSZ.com ends with exit code 1",
     failing_dsz,
     {},
     {"DSZ: no carrier on port 1\n", "quorval: UTIL\\DSZ.com ended with exit code 1\n"},
     log_entry("DSZ.com ended with exit code 1"),
     false},
    {"lrzsz's sender is not on PATH",
     as_built,
     {{"PATH", "/nonexistent"}},
     {"DSZ: lrzsz's sz was not found on PATH\n", "quorval: UTIL\\DSZ.com ended with exit code 1\n"},
     log_entry("DSZ.com ended with exit code 1"),
     false},
};

TEST(HelperFailure, EachFailureLeavesTheSysopALine) {
    std::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::TempDir dir;
        qtest::HostSystem host{dir};
        host.write();
        dir.write("CALLER", "");  // the board's caller log, appended to
        qtest::write_store_board(dir, TOOLS_DIR, "D1", "Widget 9.95\r\n\x1A");
        c.prepare(dir);
        qtest::CallerPty caller;
        qtest::EnvList env = host.env();
        env.insert(env.end(), c.env.begin(), c.env.end());
        caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), env);
        // What the door sent is kept for the whole call, to be searched at its end.
        auto at = [&caller](const std::string& text, const std::string& keys) {
            qtest::at(caller, text, keys, 15000, false);
        };
        if (c.error_step) {
            qtest::to_zmodem_download(at, "An Error has occured, Please notify the SYSOP");
        } else {
            qtest::to_zmodem_download(at);
        }
        at("Enter your Choice >", "Q\r");
        at("Enter the Department #", "Q\r");
        EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();

        const std::string out = caller.console_output();
        for (const std::string& line : c.on_stderr) {
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
            EXPECT_EQ(caller.raw().find(line.substr(0, line.size() - 1)), std::string::npos);
        }
        const std::vector<std::string> log = host.caller_log_lines();
        EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << host.caller_log();
    }
}

}  // namespace
