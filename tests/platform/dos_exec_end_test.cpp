// How a program run by EXEC ended (its exit code or signal) and where its own error
// output goes: the door's standard error, unless the local screen is drawn on that
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dos/diagnostics.h"
#include "platform/dos/exec.h"
#include "tests/support/temp_dir.h"

namespace {

class ExecEnd : public ::testing::Test {
  protected:
    qtest::TempDir dir;
    std::string script(const std::string& name, const std::string& body) {
        dir.write(name, "#!/bin/sh\n" + body);
        std::string path = dir.file(name);
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(ExecEnd, ExitCodeOrSignalOfTheLastProgram) {
    struct Case {
        const char* body;
        int exit_code;
        int signal;
    };
    const Case cases[] = {
        {"exit 0\n", 0, 0},
        {"exit 3\n", 3, 0},
        {"kill -9 $$\n", -1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_EQ(dos::exec_program(script("p.sh", c.body), ""), 0);
        dos::ProgramEnd end = dos::last_program_end();
        EXPECT_EQ(end.exit_code, c.exit_code);
        EXPECT_EQ(end.signal, c.signal);
        EXPECT_FALSE(end.stopped_by_door);
    }
    EXPECT_STREQ(dos::exec_error_text(2), "program not found");
}

// Runs a program that writes to its standard error while descriptor 2 is fd.
void run_with_stderr(int fd, const std::string& program) {
    const int saved = dup(2);
    dup2(fd, 2);
    EXPECT_EQ(dos::exec_program(program, ""), 0);
    dup2(saved, 2);
    close(saved);
}

TEST_F(ExecEnd, ChildErrorsGoToTheDoorsStandardErrorButNotUnderTheScreen) {
    const std::string program = script("err.sh", "echo 'from the helper' >&2\n");
    // Standard error a log file: the helper's line is in it.
    const int log = open(dir.file("door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(log, 0);
    run_with_stderr(log, program);
    close(log);
    EXPECT_EQ(dir.read("door.log"), "from the helper\n");

    // Standard error the terminal the local screen is drawn on: nothing reaches it.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    dos::set_screen_terminal(slave);
    run_with_stderr(slave, program);
    dos::set_screen_terminal(-1);
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[256];
    ssize_t got = read(master, buf, sizeof buf);
    EXPECT_LE(got, 0) << std::string(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
    close(master);
    close(slave);
}

}  // namespace
