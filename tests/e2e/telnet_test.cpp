// The door on a telnet line end to end: the real quorval with one end of a loopback TCP
// connection as DOOR_COM1=fd:3 and a scripted telnet client on the other. The opening
// offers, the client's options sent at the first prompt and answered once each, keys
// through negotiation and CR NUL / CR LF, a display file's 0xFF doubled on the wire, a
// Zmodem download of an archive full of 0xFF bytes received by rz behind the client's
// relay and checked with unzip; and a UTF-8 caller's screen read glyph by glyph.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>

#include "tests/support/caller_pty.h"
#include "tests/support/cp437.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                       NOP = 241;
constexpr std::uint8_t OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;

std::string cmd(std::uint8_t verb, std::uint8_t option) {
    return std::string{static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

struct TelnetBoard {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::TelnetCaller caller;

    explicit TelnetBoard(bool utf8 = false, const std::string& prices = "Widget 9.95\r\n\x1A")
        : caller(utf8) {
        std::signal(SIGPIPE, SIG_IGN);
        host.write();
        qtest::write_store_board(dir, TOOLS_DIR, "D1", prices);
    }
    void start(const qtest::EnvList& env = {}, bool on_stdio = false) {
        qtest::EnvList all = host.env();
        for (const auto& e : env) all.push_back(e);
        caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), all, on_stdio);
    }
    // From the start of the call to the sender's first Zmodem frame.
    void to_running_transfer(bool on_stdio = false) {
        start({}, on_stdio);
        qtest::to_zmodem_download(
            [this](const std::string& text, const std::string& keys) { at(text, keys); });
        for (int i = 0; i < 1500 && caller.data().find("**\x18"
                                                       "B00") == std::string::npos;
             ++i)
            usleep(10000);
        ASSERT_NE(caller.data().find("**\x18"
                                     "B00"),
                  std::string::npos)
            << caller.screen();
    }
    void at(const std::string& text, const std::string& keys) {
        ASSERT_TRUE(caller.wait_for(text, 15000)) << "waiting for [" << text << "]\n"
                                                  << caller.screen() << "\n"
                                                  << caller.console_output();
        caller.send(keys);
    }
    void leave() {
        at("Enter your Choice >", "Q\r");
        at("Enter the Department #", "Q\r");
        EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    }
};

TEST(TelnetLine, OffersCharacterModeAnswersEachOptionOnceAndTakesKeysThroughIt) {
    TelnetBoard b;
    b.dir.write("D1/dept.scr",
                "Mark A\xFF"
                "B end\r\n\x1A");
    b.start();
    ASSERT_TRUE(b.caller.wait_for_command(WILL, OPT_SGA)) << b.caller.console_output();
    EXPECT_EQ(b.caller.wire().substr(0, 6), cmd(WILL, OPT_ECHO) + cmd(WILL, OPT_SGA));

    // At the first prompt the client answers and asks as stock clients do, twice over
    // for two options, then presses Enter as CR NUL.
    ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:", 15000)) << b.caller.screen();
    std::string naws = std::string{
        static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(OPT_NAWS), 0, 80, 0, 25,
        static_cast<char>(IAC), static_cast<char>(SE)};
    b.caller.send(cmd(DO, OPT_ECHO) + cmd(DO, OPT_SGA) + cmd(WILL, OPT_TTYPE) +
                  cmd(WILL, OPT_NAWS) + naws + cmd(WILL, OPT_TTYPE) + cmd(DO, 99) + cmd(DO, 99) +
                  std::string("\r\0", 2));
    b.at("Do you need help?", "\r\n");  // CR LF: one Enter
    b.at("Enter the Department #", "1" + cmd(WILL, OPT_NAWS) +
                                       std::string{static_cast<char>(IAC), static_cast<char>(NOP)} +
                                       std::string("\r\0", 2));
    b.at("Mark A", "\r");
    b.at("Enter your Choice >", "");
    EXPECT_TRUE(b.caller.wait_for_command(WONT, 99));
    EXPECT_EQ(b.caller.command_count(DONT, OPT_TTYPE), 1);
    EXPECT_EQ(b.caller.command_count(DONT, OPT_NAWS), 1);
    EXPECT_EQ(b.caller.command_count(WONT, 99), 1);
    EXPECT_EQ(b.caller.command_count(WILL, OPT_ECHO), 1);  // the acknowledgements: no answer
    EXPECT_EQ(b.caller.commands().size(), 5u);
    // The display file's 0xFF went out doubled and reached the client as one byte.
    EXPECT_NE(b.caller.wire().find("Mark A\xFF\xFF"
                                   "B end"),
              std::string::npos);
    EXPECT_NE(b.caller.data().find("Mark A\xFF"
                                   "B end"),
              std::string::npos);
    // Nothing of the negotiation reached the line editor: department 1 was taken.
    EXPECT_EQ(b.caller.screen().find("\xFF"), std::string::npos);
    b.leave();
}

TEST(TelnetLine, HangingUpTheConnectionEndsTheCall) {
    TelnetBoard b;
    b.start();
    ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:", 15000));
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
}

// The connection as descriptor 3, and as standard input and output (inetd style).
class TelnetDownload : public ::testing::TestWithParam<bool> {};

TEST_P(TelnetDownload, ZmodemOfAnArchiveFullOf0xFFArrivesIntact) {
    std::mt19937 rng(13);
    std::string prices;
    for (int i = 0; i < 100000; ++i) prices += static_cast<char>(rng() % 256);
    TelnetBoard b(false, prices);
    b.to_running_transfer(GetParam());
    EXPECT_EQ(b.caller.run_on_line({"rz", "-y"}, b.dir.file("caller"), 60000), 0)
        << b.caller.console_output();
    std::string zip = b.dir.file("caller/ORDER1.ZIP");
    ASSERT_TRUE(qtest::file_exists(zip));
    const std::string archive = qtest::read_file(zip);
    EXPECT_GT(std::count(archive.begin(), archive.end(), '\xFF'), 100);
    std::string out, list;
    EXPECT_EQ(qtest::run_program({"unzip", "-t", zip}, b.dir.path(), &out), 0) << out;
    EXPECT_EQ(qtest::run_program({"unzip", "-p", zip, "PRICES.LST"}, b.dir.path(), &list), 0);
    EXPECT_TRUE(list == prices) << list.size() << " bytes of " << prices.size();
    for (int tries = 0; tries < 8 && !b.caller.wait_for("Enter your Choice >", 2000); ++tries)
        b.caller.send("\r");
    b.leave();
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Connection, TelnetDownload, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stdio" : "Descriptor"; });

// The caller's side closes while the sender waits: the transfer ends and the call too.
TEST(TelnetLine, HangingUpDuringATransferEndsItAndTheCall) {
    TelnetBoard b;
    b.to_running_transfer();
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    EXPECT_FALSE(b.dir.exists("D1/ORDER.FRM"));
    EXPECT_FALSE(b.dir.exists("D1/ORDER1.ZIP"));
}

TEST(Utf8Caller, EveryGlyphShowsAsItsCharacterAndUtf8KeysArriveAsCp437) {
    TelnetBoard b(true);
    std::string scr;
    for (int row = 0; row < 8; ++row) {
        scr += "G" + std::to_string(row) + " ";
        for (int i = 0; i < 16; ++i) scr += static_cast<char>(0x80 + row * 16 + i);
        scr += "\r\n";
    }
    b.dir.write("D1/dept.scr", scr + "\x1A");
    b.start({{"DOOR_CHARSET", "utf8"}});
    b.at("Press (Enter) to continue:", "\r");
    b.at("Do you need help?", "\r");
    // A key split in the middle of its UTF-8, one outside CP437, then backspaces.
    ASSERT_TRUE(b.caller.wait_for("Enter the Department #", 15000));
    b.caller.send("\xE2\x96");
    // The door has read the key's first two bytes on their own before the third is sent.
    bool first_part_read = false;
    for (int i = 0; i < 500 && !first_part_read; ++i) {
        first_part_read = b.caller.unread_by_program() == 0;
        if (!first_part_read) usleep(10000);
    }
    ASSERT_TRUE(first_part_read) << "unread by the door: " << b.caller.unread_by_program();
    b.caller.send("\x91\xE2\x82\xAC");
    ASSERT_TRUE(b.caller.wait_for("\u00BB  \u2591?", 5000)) << b.caller.screen();
    b.caller.send("\b\b1\r");
    ASSERT_TRUE(b.caller.wait_for("G7 ", 15000)) << b.caller.screen();
    std::string screen = b.caller.screen();
    int checked = 0;
    for (int r = 0; r < 25; ++r) {
        std::string row = b.caller.row(r);
        if (row.size() < 3 || row[0] != 'G' || row[2] != ' ') continue;
        int g = row[1] - '0';
        for (int i = 0; i < 16; ++i) {
            auto byte = static_cast<std::uint8_t>(0x80 + g * 16 + i);
            EXPECT_EQ(b.caller.cell(r, 3 + i), qtest::utf8_of(qtest::cp437_code_point(byte)))
                << "byte " << int(byte);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 128) << screen;
    // The door's own frames and colours came through as well (escapes untouched).
    EXPECT_EQ(b.caller.data().find("\x1B[", 0) == std::string::npos, false);
    b.at("Press (Enter) to continue:", "\r");
    b.leave();
}

// A pty is not a telnet line: the door sends it no negotiation.
TEST(TelnetLine, APtyGetsNoTelnet) {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    host.write();
    qtest::write_store_board(dir, TOOLS_DIR, "D1", "x\r\n");
    qtest::CallerPty caller;
    caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), host.env());
    ASSERT_TRUE(caller.wait_for("Press (Enter) to continue:", 15000));
    EXPECT_EQ(caller.raw().find("\xFF"), std::string::npos);
}

}  // namespace
