// Program execution: DOS error codes, a command tail that no shell ever sees, the
// hand-over of a descriptor named in DOOR_COM1 (and of nothing else), and the child's
// standard input and output on /dev/null.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/exec.h"
#include "tests/support/temp_dir.h"

namespace {

// A test hand-over: hands one descriptor to the child and counts the reclaims.
struct TestHandover {
    int fd = -1;
    std::string env;
    int reclaims = 0;
};
TestHandover handover_state;

int release_fd(bool) {
    return handover_state.fd;
}
const char* handover_env() {
    return handover_state.env.empty() ? nullptr : handover_state.env.c_str();
}
void reclaim_fd(bool) {
    ++handover_state.reclaims;
}

void install_handover_once() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    dos::ExecHandover h;
    h.release = release_fd;
    h.child_env = handover_env;
    h.reclaim = reclaim_fd;
    dos::add_exec_handover(h);
}

class Exec : public ::testing::Test {
  protected:
    qtest::TempDir dir;
    void SetUp() override {
        install_handover_once();
        handover_state = TestHandover{};
    }
    // A small program of the test's own: a shell script file run by the kernel.
    std::string script(const std::string& name, const std::string& body) {
        dir.write(name, "#!/bin/sh\n" + body);
        std::string path = dir.file(name);
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(Exec, DosErrorCodes) {
    dir.write("plain.txt", "not a program\n");
    dir.write("garbage.exe", std::string("\x01\x02\x03\x04garbage", 11));
    chmod(dir.file("garbage.exe").c_str(), 0755);
    dir.mkdir("adir");
    struct Case {
        std::string path;
        std::uint16_t code;
    };
    const std::vector<Case> cases = {
        {"/bin/true", 0},
        {"/bin/false", 0},  // the program's own exit code is not an EXEC failure
        {dir.file("missing.exe"), 2},
        {dir.file("nodir/prog.exe"), 2},
        {dir.file("adir"), 5},
        {dir.file("plain.txt"), 5},
        {dir.file("garbage.exe"), 11},
        {"NUL", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::exec_program(c.path, ""), c.code) << c.path;
    // Hand-overs are made for the runs that got as far as starting a child (true,
    // false and the bad format found by the exec itself), and always taken back.
    EXPECT_EQ(handover_state.reclaims, 3);
}

TEST_F(Exec, TailIsSplitOnBlanksAndNeverSeenByAShell) {
    std::string out = dir.file("args.out");
    std::string prog =
        script("show.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(
        dos::exec_program(
            prog, " one;touch PWNED |touch PWNED2  $(touch PWNED3) `touch PWNED4` >x\t'q' \r"),
        0);
    EXPECT_EQ(qtest::read_file(out),
              "one;touch\nPWNED\n|touch\nPWNED2\n$(touch\nPWNED3)\n`touch\nPWNED4`\n>x\n'q'\n");
    for (const char* f : {"PWNED", "PWNED2", "PWNED3", "PWNED4", "x"})
        EXPECT_FALSE(dir.exists(f)) << f;
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Exec, DosPathIsMappedToTheProgram) {
    std::string out = dir.file("ran.out");
    script("Run.Sh", "echo ran > '" + out + "'\n");
    ASSERT_EQ(setenv("DOOR_DRIVE_Q", dir.path().c_str(), 1), 0);
    EXPECT_EQ(dos::exec_program("Q:\\RUN.SH", ""), 0);
    EXPECT_EQ(qtest::read_file(out), "ran\n");
    unsetenv("DOOR_DRIVE_Q");
}

TEST_F(Exec, ChildGetsTheHandedDescriptorAndNothingElse) {
    int line[2];
    ASSERT_EQ(pipe(line), 0);  // stands for the line: handed over on purpose
    int stray[2];
    ASSERT_EQ(pipe(stray), 0);  // an inheritable descriptor that is not handed over
    handover_state.fd = line[1];
    handover_state.env = "DOOR_COM1=fd:" + std::to_string(line[1]);
    std::string out = dir.file("child.out");
    std::string prog = script("child.sh",
                              "fd=${DOOR_COM1#fd:}\n"
                              "eval \"printf 'over the line' >&$fd\"\n"
                              "o0=$(readlink /proc/$$/fd/0); o1=$(readlink /proc/$$/fd/1)\n"
                              "{ echo \"$o0\"; echo \"$o1\";\n"
                              "  [ -e /proc/self/fd/" +
                                  std::to_string(stray[1]) +
                                  " ] && echo stray;\n"
                                  "  echo \"$DOOR_COM1\"; } > '" +
                                  out + "'\n");
    ASSERT_EQ(setenv("DOOR_COM1", "/dev/ttyS9", 1), 0);  // replaced for the child
    EXPECT_EQ(dos::exec_program(prog, ""), 0);
    EXPECT_EQ(handover_state.reclaims, 1);
    close(line[1]);
    char buf[64] = {};
    ssize_t n = read(line[0], buf, sizeof buf - 1);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "over the line");
    EXPECT_EQ(qtest::read_file(out), "/dev/null\n/dev/null\nfd:" + std::to_string(line[1]) + "\n");
    close(line[0]);
    close(stray[0]);
    close(stray[1]);
    unsetenv("DOOR_COM1");
}

TEST_F(Exec, SignalsTheDoorIgnoresAreNormalForTheChild) {
    std::string out = dir.file("sig.out");
    std::string prog = script("sig.sh", "grep -E '^SigIgn' /proc/self/status > '" + out + "'\n");
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    EXPECT_EQ(dos::exec_program(prog, ""), 0);
    signal(SIGINT, SIG_DFL);
    std::string status = qtest::read_file(out);
    // The shell running the script ignores nothing it inherited (SIGPIPE is bit 13,
    // SIGINT bit 2 of the mask).
    ASSERT_FALSE(status.empty());
    unsigned long long mask =
        std::strtoull(status.substr(status.find(':') + 1).c_str(), nullptr, 16);
    EXPECT_EQ(mask & ((1ull << (SIGPIPE - 1)) | (1ull << (SIGINT - 1))), 0u) << status;
}

}  // namespace
