// The outside-program stand-ins as the door runs them: PKZIP.exe makes an archive that
// unzip accepts, DSZ.com sends a file over a real line to lrzsz's receivers.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the built PKZIP.exe and DSZ.com as separate processes and judges them by their exit codes
// and the files they leave. Archive tests go through run() and read the result back with unzip.
// Transfer tests put DSZ.com on one end of a line, a pseudo-terminal or a socket pair, and an
// lrzsz receiver on the other where a file should arrive. Zmodem on the pseudo-terminal has a
// fixed order: start the sender, wait for its first frame, then start the receiver or hang up.
// Tests use their own temporary directories, so no file carries over between them.
const std::string kPkzip = std::string(TOOLS_DIR) + "/PKZIP.exe";
const std::string kDsz = std::string(TOOLS_DIR) + "/DSZ.com";

// Bytes of every value, the protocol's own control bytes included.
std::string sample_bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    // The first 256 bytes are 0 to 255 in order; later ones come from bits 16 to 23 of a generator
    // whose unsigned arithmetic wraps. The same n and seed give the same bytes, so a failure can
    // be repeated.
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(i < 256 ? i : (seed >> 16) & 0xFF);
    }
    return out;
}

int run(const std::vector<std::string>& argv, const std::string& cwd, std::string* out = nullptr,
        const qtest::EnvList& env = {}) {
    return qtest::run_program(argv, cwd, out, 30000, env);
}

// --- PKZIP.exe ---

TEST(PkzipStandIn, ArchiveOfDosNamesHoldsBareCapitalNames) {
    qtest::TempDir dir;
    const std::string form = "REMIT TO:\r\nNight Owl\r\n";
    const std::string prices = sample_bytes(5000, 1);
    dir.write("store/Dept1/ORDER.FRM", form);
    dir.write("store/Dept1/prices.lst", prices);
    // Drive X is the temporary directory, so X:\STORE\DEPT1 has to find store/Dept1 whatever the
    // case of its letters.
    const qtest::EnvList env = {{"DOOR_DRIVE_X", dir.path()}};
    std::string out;
    // As the door's command tail splits: base name, the form, the price list.
    ASSERT_EQ(run({kPkzip, "X:\\STORE\\DEPT1\\ORDER1", "x:\\store\\dept1\\ORDER.FRM",
                   "X:\\STORE\\DEPT1\\prices.lst"},
                  dir.path(), &out, env),
              0)
        << out;
    // The base name ORDER1 gains .ZIP, and the archive lands in the directory as spelled on disk.
    const std::string zip = dir.file("store/Dept1/ORDER1.ZIP");
    ASSERT_TRUE(qtest::file_exists(zip)) << out;
    EXPECT_EQ(run({"unzip", "-t", zip}, dir.path(), &out), 0) << out;
    ASSERT_EQ(run({"unzip", "-Z1", zip}, dir.path(), &out), 0);
    EXPECT_EQ(out, "ORDER.FRM\nPRICES.LST\n");
    // With -p unzip writes only the member's contents, so out can be compared byte for byte, NULs
    // included.
    ASSERT_EQ(run({"unzip", "-p", zip, "PRICES.LST"}, dir.path(), &out), 0);
    EXPECT_EQ(out, prices);
    ASSERT_EQ(run({"unzip", "-p", zip, "ORDER.FRM"}, dir.path(), &out), 0);
    EXPECT_EQ(out, form);
}

TEST(PkzipStandIn, AddsToAnExistingArchive) {
    qtest::TempDir dir;
    dir.write("A.TXT", "a");
    dir.write("B.TXT", "b");
    ASSERT_EQ(run({kPkzip, "PACK", "A.TXT"}, dir.path()), 0);
    // PACK and PACK.ZIP must name the same archive, and b.txt must find B.TXT. A run that started
    // the archive afresh would lose A.TXT from the listing.
    ASSERT_EQ(run({kPkzip, "PACK.ZIP", "b.txt"}, dir.path()), 0);
    std::string out;
    ASSERT_EQ(run({"unzip", "-Z1", dir.file("PACK.ZIP")}, dir.path(), &out), 0);
    EXPECT_EQ(out, "A.TXT\nB.TXT\n");
}

TEST(PkzipStandIn, FailuresGivePkzipExitCodes) {
    struct {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"no files found", {"OUT", "MISSING.LST"}, 12},
        {"unmapped drive", {"Q:\\OUT", "HERE.LST"}, 15},
        {"no file named", {"OUT"}, 16},
        {"nothing at all", {}, 16},
        {"unknown option", {"-z", "OUT", "HERE.LST"}, 16},
    };
    for (const auto& c : cases) {
        qtest::TempDir dir;
        // HERE.LST exists in every case, so the drive and option cases cannot fail merely for want
        // of a file.
        dir.write("HERE.LST", "x");
        std::vector<std::string> argv = {kPkzip};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(run(argv, dir.path(), &out, {{"DOOR_DRIVE_Q", ""}}), c.code) << c.name << out;
        // A failed run must not leave an archive behind, not even an empty one.
        EXPECT_FALSE(dir.exists("OUT.ZIP")) << c.name;
    }
}

// --- DSZ.com ---

struct Protocol {
    // Also the suffix of the gtest test name, so it may hold only letters, digits and underscores.
    const char* name;
    // The transfer command "sz" has to stand last here: FileArrivesIntact looks at the last word
    // to decide whether to wait for the sender.
    std::vector<std::string> tail;      // DSZ.com's words before the file
    std::vector<std::string> receiver;  // lrzsz on the caller's side
    bool padded;                        // Xmodem pads to 128-byte blocks with Ctrl-Z
};

// Xmodem carries neither file name nor length, so rx is told the name and the file arrives padded.
// Zmodem and Ymodem send both.
const Protocol protocols[] = {
    {"Zmodem", {"port", "1", "handshake", "both", "pB4096", "z", "sz"}, {"rz", "-y"}, false},
    {"XmodemCRC", {"port", "1", "sx", "-k"}, {"rx", "-y", "ORDER1.ZIP"}, true},
    {"Xmodem1K", {"port", "1", "pB4096", "sx"}, {"rx", "-y", "ORDER1.ZIP"}, true},
    {"Ymodem", {"port", "1", "sb", "-k"}, {"rb", "-y"}, false},
};

// gtest finds this through the namespace of Protocol and prints the name in failures instead of
// the struct's raw bytes.
void PrintTo(const Protocol& p, std::ostream* os) {
    *os << p.name;
}

void expect_received(const std::string& sent, const std::string& got, bool padded) {
    if (!padded) {
        EXPECT_TRUE(got == sent) << "received " << got.size() << " of " << sent.size();
        return;
    }
    // 40000 bytes fill 312.5 blocks of 128, so at least 64 bytes of padding follow: 40064 in all
    // if the last block is a short one. Everything past the sent length must be Ctrl-Z.
    ASSERT_GE(got.size(), sent.size());
    EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0);
    EXPECT_EQ(got.size() % 128, 0u);
    EXPECT_EQ(got.find_first_not_of('\x1A', sent.size()), std::string::npos);
}

// The Zmodem sender flushes the line's input when it sets the line up; a receiver that
// answered before that would wait out its own time-out, so it starts once the sender's
// first frame has been seen.
void wait_for_sender(qtest::CallerPty& line) {
    // The literal is split because \x18 would otherwise take the B and both zeros as further hex
    // digits. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(
        line.wait_for_output("**\x18"
                             "B00",
                             15000))
        << line.console_output();
}

class DszOverPty : public ::testing::TestWithParam<Protocol> {};

TEST_P(DszOverPty, FileArrivesIntact) {
    const Protocol& p = GetParam();
    qtest::TempDir dir;
    // The receiver works in its own directory, so the received ORDER1.ZIP cannot overwrite the one
    // being sent.
    dir.mkdir("caller");
    const std::string data = sample_bytes(40000, 7);
    dir.write("Dept1/ORDER1.ZIP", data);
    std::vector<std::string> argv = {kDsz};
    argv.insert(argv.end(), p.tail.begin(), p.tail.end());
    argv.push_back("X:\\dept1\\order1.zip");  // a DOS name, matched without regard to case
    qtest::CallerPty line;
    line.start(argv, dir.path(), {{"DOOR_DRIVE_X", dir.path()}});
    // Xmodem and Ymodem receivers speak first, so waiting for the sender there would only run into
    // the time-out.
    if (p.tail.back() == "sz") wait_for_sender(line);
    EXPECT_EQ(line.run_on_line(p.receiver, dir.file("caller"), 60000), 0) << line.console_output();
    EXPECT_EQ(line.wait_exit(20000), 0) << line.console_output();
    expect_received(data, dir.read("caller/ORDER1.ZIP"), p.padded);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DszOverPty, ::testing::ValuesIn(protocols),
                         [](const auto& info) { return std::string(info.param.name); });

// A line handed over as an inherited descriptor (DOOR_COMn=fd:N), here a socket.
TEST(DszStandIn, DescriptorLine) {
    qtest::TempDir dir;
    dir.mkdir("caller");
    const std::string data = sample_bytes(30000, 3);
    dir.write("ORDER2.ZIP", data);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const pid_t dsz = fork();
    if (dsz == 0) {
        // Each child closes the end it does not use, so that it can see end of file when the other
        // side goes away.
        close(sv[1]);
        // The descriptor number stays valid across execl because the socket was not opened
        // close-on-exec. COM2 matches the "port 2" below.
        setenv("DOOR_COM2", ("fd:" + std::to_string(sv[0])).c_str(), 1);
        // _exit keeps the forked copy from running the test program's exit handlers; 126 and 127
        // fail the parent's check for status 0.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        freopen("/dev/null", "w", stderr);
        execl(kDsz.c_str(), kDsz.c_str(), "port", "2", "sz", "ORDER2.ZIP", nullptr);
        _exit(127);
    }
    const pid_t rz = fork();
    if (rz == 0) {
        close(sv[0]);
        // rz reads the protocol from standard input and answers on standard output, so both become
        // the same socket.
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        if (chdir(dir.file("caller").c_str()) != 0) _exit(126);
        execlp("rz", "rz", "-q", "-y", nullptr);
        _exit(127);
    }
    // The parent must drop both ends once the children have theirs. Kept open, they would hide one
    // child's death from the other, and waitpid below has no time-out.
    close(sv[0]);
    close(sv[1]);
    int status = 0;
    ASSERT_EQ(waitpid(rz, &status, 0), rz);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(waitpid(dsz, &status, 0), dsz);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(dir.read("caller/ORDER2.ZIP") == data);
}

TEST(DszStandIn, CarrierLossEndsTheTransfer) {
    qtest::TempDir dir;
    dir.write("BIG.ZIP", sample_bytes(2000000, 5));
    qtest::CallerPty line;
    line.start({kDsz, "port", "1", "sz", "BIG.ZIP"}, dir.path());
    wait_for_sender(line);
    // No receiver was started, so the transfer cannot complete by itself; the loss of the line has
    // to end it, with exit code 1.
    line.hang_up();
    EXPECT_EQ(line.wait_exit(15000), 1) << line.console_output();
}

TEST(DszStandIn, ShellCharactersInTheTailRunNothing) {
    qtest::TempDir dir;
    dir.mkdir("caller");
    dir.write("ORDER1.ZIP", "zip bytes");
    const std::string pwned = dir.file("PWNED");
    qtest::CallerPty line;
    // Passed to a shell, these words would create PWNED files by way of ;, | and $( ).
    line.start({kDsz, "port", "1", "sz", "ORDER1.ZIP;touch", pwned, ";", "touch", pwned + "2", "|",
                "sh", "-c", "touch " + pwned + "3", "$(touch", pwned + "4)", "ORDER1.ZIP"},
               dir.path());
    wait_for_sender(line);
    // Neither exit code is checked here: what counts is that ORDER1.ZIP arrives whole and no PWNED
    // file appears.
    line.run_on_line({"rz", "-y"}, dir.file("caller"), 60000);
    line.wait_exit(20000);
    EXPECT_EQ(dir.read("caller/ORDER1.ZIP"), "zip bytes") << line.console_output();
    // Both "4)" and "4" are looked for, since the closing bracket could end up in the file name or
    // be taken as syntax.
    for (const char* suffix : {"", "2", "3", "4)", "4"})
        EXPECT_FALSE(qtest::file_exists(pwned + suffix)) << suffix;
}

TEST(DszStandIn, BadCommandLines) {
    struct {
        const char* name;
        std::vector<std::string> args;
        qtest::EnvList env;
        // 2 stands for a faulty command line, 1 for a line that cannot be used. The cases
        // expecting 2 name a line in DOOR_COM1, so a missing line is not what fails them.
        int code;
    } cases[] = {
        {"no command", {"port", "1", "ORDER1.ZIP"}, {{"DOOR_COM1", "stdio"}}, 2},
        {"no file", {"port", "1", "sz"}, {{"DOOR_COM1", "stdio"}}, 2},
        {"unknown option",
         {"port", "1", "sz", "-c", "x", "ORDER1.ZIP"},
         {{"DOOR_COM1", "stdio"}},
         2},
        {"port without line", {"port", "3", "sz", "ORDER1.ZIP"}, {{"DOOR_COM3", ""}}, 1},
        {"descriptor not open", {"port", "1", "sz", "ORDER1.ZIP"}, {{"DOOR_COM1", "fd:999"}}, 1},
    };
    for (const auto& c : cases) {
        qtest::TempDir dir;
        dir.write("ORDER1.ZIP", "z");
        std::vector<std::string> argv = {kDsz};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(run(argv, dir.path(), &out, c.env), c.code) << c.name << ": " << out;
    }
}

}  // namespace
