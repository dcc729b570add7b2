// Names of this system kept whole, end to end: the real quorval on a pty with its host
// files, its store and its department under names just under, at and over the lengths
// DOS texts cut them to, and far past a 255-character line. The caller sees the
// department's files (the graphics variant too), the closing file at the end of the
// call, the caller log gets its lines and USERS and PCBOARD.SYS their write-backs under
// the whole names; the download packs and sends the department's files from there with
// the programs in a long utility directory. A SYSTEM_DIR longer than the system takes is
// refused by name.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

// A relative name of exactly n characters: first, then '/'-separated components of at
// most 100 characters.
std::string name_of_length(const std::string& first, std::size_t n) {
    std::string p = first;
    while (p.size() < n) {
        const std::size_t room = n - p.size();
        if (room == 1) {
            p += 'x';
            break;
        }
        p += '/' + std::string(std::min<std::size_t>(room - 1, 100), 'x');
    }
    return p;
}

// A name as the door is given it (relative to its directory, or rooted there) and the
// same name relative to the board's directory.
struct Name {
    std::string given;
    std::string rel;
};

Name name_in(const qtest::TempDir& dir, const std::string& first, std::size_t n, bool rooted) {
    if (!rooted) return {name_of_length(first, n), name_of_length(first, n)};
    const std::size_t prefix = dir.path().size() + 1;
    std::string rel = name_of_length(first, n - prefix);
    return {dir.path() + "/" + rel, rel};
}

// The lengths of one call. The old cuts: a location in 40 and a department file in 50
// (38 already lost describ.lstG, 39 describ.lst), SYSTEM_DIR joined to PCBOARD.SYS in
// 50 (39 failed), the USERS file and the caller log in 64, the closing file in 50.
struct Lengths {
    const char* name;
    std::size_t location, system_dir, users, caller_log, closing;
    bool rooted;
};

void PrintTo(const Lengths& l, std::ostream* os) {
    *os << l.name;
}

const Lengths call_rows[] = {
    {"JustUnder", 37, 38, 63, 63, 49, false},      {"AtTheCut", 38, 39, 64, 64, 50, false},
    {"JustOver", 39, 40, 65, 65, 51, false},       {"Over", 41, 41, 100, 100, 100, false},
    {"PastALine", 300, 300, 300, 300, 300, false}, {"Rooted", 200, 200, 200, 200, 200, true},
};

class LongPathCall : public ::testing::TestWithParam<Lengths> {};

TEST_P(LongPathCall, FilesAreShownWrittenAndFoundUnderTheirWholeNames) {
    const Lengths& l = GetParam();
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    const Name location = name_in(dir, "dept", l.location, l.rooted);
    const Name system = name_in(dir, "node", l.system_dir, l.rooted);
    const Name users = name_in(dir, "users", l.users, l.rooted);
    const Name log = name_in(dir, "log", l.caller_log, l.rooted);
    const Name closing = name_in(dir, "closing", l.closing, l.rooted);
    ASSERT_EQ(location.given.size(), l.location);
    ASSERT_EQ(system.given.size(), l.system_dir);
    ASSERT_EQ(closing.given.size(), l.closing);

    host.dat.set(29, users.given).set(30, log.given).set(47, closing.given);
    dir.write(system.rel + "/PCBOARD.SYS", host.sys.bytes());
    dir.write(system.rel + "/PCBOARD.DAT", host.dat.bytes());
    dir.write(users.rel, host.users[0].bytes());
    dir.write(closing.rel, "CLOSING FILE TEXT\r\n\x1A");
    dir.mkdir(std::filesystem::path(log.rel).parent_path().string());
    dir.write("QUORVAL.CNF",
              qtest::one_department_config("Path BBS", "Interrupt", "Shop", location.given));
    dir.write(location.rel + "/dept.scr", "DEPARTMENT SCREEN\r\n\x1A");
    dir.write(location.rel + "/describ.lst", "PLAIN DESCRIPTIONS\r\n\x1A");
    dir.write(location.rel + "/describ.lstG", "GRAPHIC DESCRIPTIONS\r\n\x1A");
    dir.write(location.rel + "/prices.lst", "PRICE LIST TEXT\r\n\x1A");
    dir.write(location.rel + "/howto.lst", "HOW TO ORDER TEXT\r\n\x1A");
    const std::string sys_before = host.sys.bytes();

    qtest::CallerPty caller;
    caller.start({QUORVAL_BIN, "QUORVAL.CNF", system.given}, dir.path(), host.env());
    // Each step waits for its text, then types; after a missed one the rest are skipped.
    auto step = [&](const std::string& text, const std::string& keys) {
        if (!HasFailure()) qtest::at(caller, text, keys);
    };
    step("Press (Enter) to continue:", "\r");
    step("Do you need help?", "\r");
    step("DEPARTMENT SCREEN", "");
    step("Press (Enter) to continue:", "\r");
    // The caller has ANSI graphics: the graphics variant of the descriptions.
    step("Enter your Choice >", "1\r");
    step("GRAPHIC DESCRIPTIONS", "");
    step("Press (Enter) to continue:", "\r");
    step("Enter your Choice >", "2\r");
    step("PRICE LIST TEXT", "");
    step("Press (Enter) to continue:", "\r");
    step("Enter your Choice >", "4\r");
    step("HOW TO ORDER TEXT", "");
    step("Press (Enter) to continue:", "\r");
    step("Enter your Choice >", "");
    ASSERT_FALSE(HasFailure());
    // The sysop's disconnect: the closing lines, the closing file and the log entries.
    kill(caller.pid(), SIGTERM);
    EXPECT_TRUE(caller.wait_for("Thanks for calling, JOHN!", 20000)) << caller.screen();
    EXPECT_NE(caller.raw().find("CLOSING FILE TEXT"), std::string::npos) << caller.screen();
    ASSERT_EQ(caller.wait_exit(30000), 0) << caller.console_output();

    const std::string logged = dir.read(log.rel);
    EXPECT_NE(logged.find("      Minutes Used: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("JOHN DOE Off Abnormally"), std::string::npos) << logged;
    EXPECT_NE(logged.find(std::string(62, '*')), std::string::npos) << logged;
    // USERS written back at its whole name: the logon time of the call.
    const std::string user = dir.read(users.rel);
    ASSERT_EQ(user.size(), 400u);
    EXPECT_EQ(user.substr(93, 5), sys_before.substr(56, 5));
    // PCBOARD.SYS written back in SYSTEM_DIR: cleared past byte 9 after a disconnect.
    const std::string sys_after = dir.read(system.rel + "/PCBOARD.SYS");
    ASSERT_EQ(sys_after.size(), 128u);
    EXPECT_EQ(sys_after.substr(9), std::string(119, ' '));
    EXPECT_FALSE(dir.exists("$door.err")) << dir.read("$door.err");
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongPathCall, ::testing::ValuesIn(call_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The download from a department at each length, the programs in a utility directory of
// 150 characters: the caller receives the archive with the order form (the descriptions
// copied in) and the price list, and the department is left clean.
class LongPathDownload : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongPathDownload, ArchiveIsMadeAndSentFromTheWholeLocation) {
    std::signal(SIGPIPE, SIG_IGN);
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    host.write();
    const std::string location = name_of_length("dept", GetParam());
    const std::string utility = name_of_length("util", 150);
    const std::string prices = "Widget   9.95\r\n\x1A";
    std::string cnf;
    for (const std::string& line : {std::string("Interrupt"),
                                    std::string("Download BBS"),
                                    std::string("Ann"),
                                    std::string("Sysop"),
                                    std::string(),
                                    std::string("H1"),
                                    std::string("H2"),
                                    std::string("H3"),
                                    std::string("1"),
                                    std::string("Street"),
                                    std::string("nul"),
                                    utility,
                                    std::string("R1"),
                                    std::string("R2"),
                                    std::string("R3"),
                                    std::string("VM"),
                                    std::string("2"),
                                    std::string("Files"),
                                    location,
                                    std::string("Other"),
                                    std::string("D2")})
        cnf += line + "\r\n";
    dir.write("QUORVAL.CNF", cnf);
    dir.write(location + "/describ.lst", "LONG PATH WIDGET\r\n\x1A");
    dir.write(location + "/prices.lst", prices);
    dir.mkdir(utility);
    dir.mkdir("caller");
    std::filesystem::create_symlink(TOOLS_DIR "/PKZIP.exe", dir.file(utility + "/PKZIP.exe"));
    std::filesystem::create_symlink(TOOLS_DIR "/DSZ.com", dir.file(utility + "/DSZ.com"));

    qtest::CallerPty caller;
    caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), host.env());
    qtest::to_zmodem_download(
        [&](const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); });
    ASSERT_EQ(caller.run_on_line({"rz", "-y"}, dir.file("caller"), 60000), 0)
        << caller.console_output();
    const std::string zip = dir.file("caller/ORDER1.ZIP");
    std::string out, form, list;
    EXPECT_EQ(qtest::run_program({"unzip", "-t", zip}, dir.path(), &out), 0) << out;
    EXPECT_EQ(qtest::run_program({"unzip", "-p", zip, "ORDER.FRM"}, dir.path(), &form), 0);
    EXPECT_NE(form.find("LONG PATH WIDGET"), std::string::npos) << form;
    EXPECT_EQ(qtest::run_program({"unzip", "-p", zip, "PRICES.LST"}, dir.path(), &list), 0);
    EXPECT_EQ(list, prices);
    for (int tries = 0; tries < 8 && !caller.wait_for("Enter your Choice >", 2000); ++tries)
        caller.send("\r");
    qtest::at(caller, "Enter your Choice >", "Q\r");
    qtest::at(caller, "Enter the Department #", "Q\r");
    EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    EXPECT_FALSE(dir.exists(location + "/ORDER.FRM"));
    EXPECT_FALSE(dir.exists(location + "/ORDER1.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongPathDownload, ::testing::Values(38, 39, 40, 41, 300),
                         [](const auto& info) { return std::to_string(info.param); });

// A SYSTEM_DIR longer than the system takes is never cut to fit: the start is refused
// with the whole name in "$door.err" and on standard error (the sysop's screen here).
TEST(LongPathRefusal, SystemDirLongerThanTheSystemTakesIsNamedWhole) {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    host.write();
    dir.write("QUORVAL.CNF", qtest::one_department_config("Path BBS"));
    const std::string system = name_of_length("node", 4100);
    qtest::CallerPty caller;
    caller.start({QUORVAL_BIN, "QUORVAL.CNF", system}, dir.path(), host.env());
    ASSERT_EQ(caller.wait_exit(60000), 99) << caller.console_output().substr(0, 300);
    const std::string err = dir.read("$door.err");
    EXPECT_NE(err.find(" Error: Can't open: " + system + "\\PCBOARD.SYS\r\n"), std::string::npos)
        << err.substr(0, 300);
    const std::string console = caller.console_output();
    EXPECT_NE(console.find("Error: Can't open: " + system + "\\PCBOARD.SYS\n"), std::string::npos)
        << console.substr(0, 300);
}

}  // namespace
