// What the caller's terminal tells the door: the cursor position reports taken out of
// the caller's keys (cut at every point), the telnet window size (NAWS) asked for and
// taken, and on a real telnet socket the rows and the character set probe against a
// scripted UTF-8 terminal, a CP437 terminal and one that never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/serial/line.h"
#include "platform/serial/telnet.h"
#include "platform/serial/terminal_answers.h"
#include "platform/serial/uart.h"
#include "tests/support/line_caller.h"
#include "tests/support/scripted_terminal.h"

namespace {

using Bytes = std::string;

// Takes byte values from 0 to 255, so a telnet sequence can hold 0 and 255 in place; a plain
// string literal would end at the first 0 when turned into a string.
Bytes b(std::initializer_list<int> v) {
    Bytes s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

// The row and column are compared only where found is true. The rest field is what must be left in
// the buffer, in its old order, after the report is cut out or left alone.
struct ReportCase {
    const char* name;
    Bytes in;
    bool found;
    int row, column;
    Bytes rest;
};

TEST(CursorReport, TakenOutOfTheKeysWhereverTheReadsCutIt) {
    const ReportCase cases[] = {
        {"alone", "\x1b[12;40R", true, 12, 40, ""},
        {"between keys", "ab\x1b[1;1Rcd", true, 1, 1, "abcd"},
        {"after an arrow key", "\x1b[A\x1b[3;7R", true, 3, 7, "\x1b[A"},
        {"only the first", "\x1b[1;2R\x1b[1;3R", true, 1, 2, "\x1b[1;3R"},
        {"no column", "\x1b[5R", false, 0, 0, "\x1b[5R"},
        {"too many digits", "\x1b[12345;1R", false, 0, 0, "\x1b[12345;1R"},
        {"a lone ESC", "x\x1b", false, 0, 0, "x\x1b"},
    };
    for (const ReportCase& c : cases) {
        // Fed whole, and in two pieces cut at every point: the report comes out once
        // it is whole, the other bytes stay in order.
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            // Cut 0 makes this piece empty and a cut at the full length makes it the whole input,
            // so both ends of the loop are the uncut feed.
            std::string text = c.in.substr(0, cut);
            auto early = serial::take_cursor_report(text);
            text += c.in.substr(cut);
            // The second call is made only when the first found nothing. In "only the first" a cut
            // after six bytes already yields 1;2, and another call would also take the 1;3 report
            // that has to stay in the buffer.
            auto report = early ? early : serial::take_cursor_report(text);
            ASSERT_EQ(report.has_value(), c.found) << c.name << " cut " << cut;
            if (report) {
                EXPECT_EQ(report->row, c.row) << c.name;
                EXPECT_EQ(report->column, c.column) << c.name;
            }
            EXPECT_EQ(text, c.rest) << c.name << " cut " << cut;
        }
    }
}

TEST(CursorReport, OneColumnIsUtf8AndTheEraseGoesBackToTheStart) {
    // The arguments are the cursor positions before and after the probe character. Its two bytes
    // make one character in UTF-8, so column 10 becomes 11; a CP437 terminal draws two characters
    // and ends at 12.
    EXPECT_TRUE(serial::probe_says_utf8({3, 10}, {3, 11}));
    EXPECT_FALSE(serial::probe_says_utf8({3, 10}, {3, 12}));
    EXPECT_FALSE(serial::probe_says_utf8({3, 80}, {4, 1}));  // wrapped
    EXPECT_FALSE(serial::probe_says_utf8({3, 10}, {3, 10}));
    // Two blanks cover the wider CP437 result, and the second move puts the cursor back where the
    // probe began.
    EXPECT_EQ(serial::probe_erase({3, 10}), "\x1b[3;10H  \x1b[3;10H");
}

// With asked set, the request goes out before the input arrives, and replies must then stay empty.
// Without it, the decoder itself has to answer the client's offer. Zero rows and columns mean that
// no size was taken.
struct NawsCase {
    const char* name;
    bool asked;
    Bytes in;
    Bytes replies;
    int rows, columns;
    bool answered;
};

TEST(TelnetWindowSize, AskedOnceAndTheRowsTaken) {
    // In these bytes 255 251 31 is the client's WILL NAWS, 255 252 31 its WONT, and 255 250 31 up
    // to 255 240 carries the size: width, then height, high byte first. So 0 80 0 40 is 80 columns
    // by 40 rows. A 255 inside the size is sent doubled, which makes 1 0 0 255 255 a width of 256
    // and a height of 255. A refusal counts as an answer, a short size does not.
    const NawsCase cases[] = {
        {"acknowledged and sized", true, b({255, 251, 31, 255, 250, 31, 0, 80, 0, 40, 255, 240}),
         "", 40, 80, true},
        {"a 0xFF in the size", true, b({255, 251, 31, 255, 250, 31, 1, 0, 0, 255, 255, 255, 240}),
         "", 255, 256, true},
        {"refused", true, b({255, 252, 31}), "", 0, 0, true},
        {"offered unasked", false, b({255, 251, 31, 255, 250, 31, 0, 132, 0, 50, 255, 240}),
         b({255, 253, 31}), 50, 132, true},
        {"short subnegotiation", true, b({255, 251, 31, 255, 250, 31, 0, 80, 255, 240}), "", 0, 0,
         false},
        {"another option's", true, b({255, 250, 24, 0, 80, 0, 40, 255, 240}), "", 0, 0, false},
        {"sized again", true, b({255, 251, 31,  255, 250, 31, 0, 80, 0,   24, 255,
                                 240, 255, 250, 31,  0,   80, 0, 60, 255, 240}),
         "", 60, 80, true},
    };
    for (const NawsCase& c : cases) {
        // Zero feeds the input whole; the others are piece sizes. The decoder has to carry a
        // half-read command over from one call to the next, which is why the state is made once
        // for each cut.
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            serial::TelnetState st;
            std::string out;
            serial::telnet_start(st, out);
            if (c.asked) {
                // Drops whatever the start of negotiation wrote, so that the next check sees the
                // window size request alone.
                out.clear();
                serial::telnet_ask_window_size(st, out);
                EXPECT_EQ(out, b({255, 253, 31}));
                out.clear();
                serial::telnet_ask_window_size(st, out);  // once only
                EXPECT_EQ(out, "");
            }
            std::string replies;
            Bytes data;
            for (std::size_t at = 0; at < c.in.size();) {
                // The last piece may be shorter: 12 bytes with a cut of 5 go in as 5, 5 and 2.
                std::size_t n = cut ? std::min(cut, c.in.size() - at) : c.in.size() - at;
                Bytes piece = c.in.substr(at, n);
                // Decoding happens inside the piece: the result is how many caller bytes now stand
                // at its front, and only those are collected. All the inputs are pure negotiation,
                // so nothing may be left over.
                std::size_t got = serial::telnet_decode(
                    st, reinterpret_cast<std::uint8_t*>(piece.data()), piece.size(), replies);
                data += piece.substr(0, got);
                at += n;
            }
            EXPECT_EQ(data, "") << c.name << " cut " << cut;
            EXPECT_EQ(replies, c.replies) << c.name << " cut " << cut;
            EXPECT_EQ(st.window_rows, c.rows) << c.name << " cut " << cut;
            EXPECT_EQ(st.window_columns, c.columns) << c.name << " cut " << cut;
            EXPECT_EQ(st.window_answered, c.answered) << c.name << " cut " << cut;
        }
    }
}

// --- On a real loopback telnet connection ---

struct TcpPair {
    int door = -1;
    int caller = -1;
    TcpPair() {
        int fds[2];
        qtest::tcp_pair(fds);
        door = fds[0];
        caller = fds[1];
    }
    // Runs even when a failed ASSERT leaves the test early. In a normal run the line has been
    // closed by then, as the tests hand the door end over by number and call close_line first.
    ~TcpPair() {
        if (door >= 0) close(door);
        if (caller >= 0) close(caller);
    }
};

using qtest::ScriptedTerminal;
using qtest::Terminal;

// The name becomes the last part of the test's name, so it has to be unique and made of letters
// and digits.
struct ProbeCase {
    const char* name;
    Terminal terminal;
    serial::Charset found;
};

class CharsetProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(CharsetProbe, FindsTheTerminalsCharacterSetAndErasesWhatItDrew) {
    const ProbeCase& c = GetParam();
    // Declared before the terminal, hence destroyed after it: the caller's descriptor stays open
    // for as long as the terminal object exists.
    TcpPair tcp;
    // The caller types a key before the door asks anything: it reaches line_read.
    ScriptedTerminal terminal(tcp.caller, c.terminal, "k");
    setenv("DOOR_COM1", ("fd:" + std::to_string(tcp.door)).c_str(), 1);
    setenv("DOOR_CHARSET", "auto", 1);
    setenv("DOOR_TELNET", "auto", 1);
    serial::Line line;
    std::string error;
    ASSERT_TRUE(serial::open_line(line, 1, &error)) << error;
    // The environment belongs to the whole process, so the setting is removed once the line is
    // open and later tests do not inherit it.
    unsetenv("DOOR_CHARSET");
    EXPECT_TRUE(line.telnet);
    EXPECT_TRUE(line.charset_probed);
    EXPECT_EQ(line.charset, c.found);
    std::uint8_t key[8];
    long n = 0;
    // A result of 0 means no key yet; the loop retries for about two seconds. A negative result
    // also ends it and fails the check for one byte below.
    for (int tries = 0; tries < 200 && n == 0; ++tries) {
        n = serial::line_read(line, key, sizeof key);
        if (n == 0) usleep(10000);
    }
    ASSERT_EQ(n, 1);
    EXPECT_EQ(key[0], 'k');
    // Leaves time for the door's last bytes, the erase among them, to reach the terminal before
    // its record is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Bytes seen = terminal.received();
    if (c.terminal == Terminal::silent) {
        // One question only, and nothing drawn.
        EXPECT_EQ(seen.find("\x1b[6n"), seen.rfind("\x1b[6n"));
        // The probe character may be sent only after the first position report, because without a
        // start position it could not be erased again.
        EXPECT_EQ(seen.find("\xC3\xA9"), Bytes::npos);
    } else {
        // The whole exchange in order: ask for the position, draw the two-byte character, ask
        // again, then erase from the start position, row 7 column 1.
        EXPECT_NE(seen.find("\x1b[6n\xC3\xA9\x1b[6n\x1b[7;1H  \x1b[7;1H"), Bytes::npos) << seen;
    }
    serial::close_line(line);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, CharsetProbe,
    ::testing::Values(ProbeCase{"Utf8", Terminal::utf8, serial::Charset::utf8},
                      ProbeCase{"Cp437", Terminal::cp437, serial::Charset::cp437},
                      ProbeCase{"NeverAnswers", Terminal::silent, serial::Charset::cp437}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised tests register as Terminals/CharsetProbe, so a plain TEST can use the same
// suite name.
TEST(CharsetProbe, NotOnALineWithoutTelnet) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    setenv("DOOR_COM1", ("fd:" + std::to_string(pair[0])).c_str(), 1);
    setenv("DOOR_CHARSET", "auto", 1);
    serial::Line line;
    ASSERT_TRUE(serial::open_line(line, 1, nullptr));
    unsetenv("DOOR_CHARSET");
    EXPECT_FALSE(line.telnet);
    EXPECT_FALSE(line.charset_probed);
    EXPECT_EQ(line.charset, serial::Charset::cp437);
    char buf[16];
    // With MSG_DONTWAIT an empty queue gives -1. This has to run while pair[0] is still open,
    // since a closed peer would give 0 instead.
    EXPECT_EQ(recv(pair[1], buf, sizeof buf, MSG_DONTWAIT), -1);  // nothing was asked
    serial::close_line(line);
    close(pair[0]);
    close(pair[1]);
}

TEST(TelnetWindowSize, TheClientsRowsReachTheLineAndItsKeysStay) {
    TcpPair tcp;
    setenv("DOOR_COM1", ("fd:" + std::to_string(tcp.door)).c_str(), 1);
    serial::Line line;
    ASSERT_TRUE(serial::open_line(line, 1, nullptr));
    char buf[64];
    std::string asked;
    // TCP may split the request or deliver it together with other negotiation, so the bytes are
    // gathered until the three appear, for at most 100 waits of 100 ms.
    for (int tries = 0; tries < 100 && asked.find(b({255, 253, 31})) == std::string::npos;
         ++tries) {
        pollfd p{tcp.caller, POLLIN, 100};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(tcp.caller, buf, sizeof buf);
            if (n > 0) asked.append(buf, static_cast<std::size_t>(n));
        }
    }
    EXPECT_NE(asked.find(b({255, 253, 31})), std::string::npos);
    EXPECT_EQ(serial::line_window_rows(line), 0);
    // The key travels in front of the answer in the same send, so whoever looks for the window
    // size has to read past it.
    const Bytes answer = "x" + b({255, 251, 31, 255, 250, 31, 0, 80, 0, 43, 255, 240});
    ASSERT_EQ(send(tcp.caller, answer.data(), answer.size(), 0),
              static_cast<ssize_t>(answer.size()));
    EXPECT_EQ(serial::line_wait_window_rows(line, 5000), 43);
    // Only the key is held; the negotiation bytes around it are not counted.
    EXPECT_EQ(serial::line_held_count(line), 1u);
    std::uint8_t key = 0;
    EXPECT_EQ(serial::line_read(line, &key, 1), 1);
    EXPECT_EQ(key, 'x');
    // Answered: no further wait.
    EXPECT_EQ(serial::line_wait_window_rows(line, 5000), 43);
    serial::close_line(line);
}

// The keys the line held while it waited for the window size reach the serial engine's
// receive ring once its handler starts.
TEST(TelnetWindowSize, KeysHeldMeanwhileReachTheEngine) {
    TcpPair tcp;
    setenv("DOOR_COM1", ("fd:" + std::to_string(tcp.door)).c_str(), 1);
    std::string why;
    ASSERT_TRUE(serial::port_open(1, &why)) << why;
    const Bytes answer = "x" + b({255, 251, 31, 255, 250, 31, 0, 80, 0, 30, 255, 240});
    ASSERT_EQ(send(tcp.caller, answer.data(), answer.size(), 0),
              static_cast<ssize_t>(answer.size()));
    // The wait has to come before engine_start: here the line itself reads the socket and keeps
    // the key, which the engine must then pick up.
    EXPECT_EQ(serial::line_wait_window_rows(serial::port_line(), 5000), 30);
    serial::engine_start();
    std::uint8_t key = 0;
    bool got = false;
    // The key arrives some time after the handler starts, so the ring is polled for up to about
    // two seconds.
    for (int tries = 0; tries < 200 && !got; ++tries) {
        got = serial::receive_take(key);
        if (!got) usleep(10000);
    }
    EXPECT_TRUE(got);
    EXPECT_EQ(key, 'x');
    // The port is shared by the process, unlike the local Line objects above, and has to be closed
    // before another test can open it afresh.
    serial::port_close();
}

}  // namespace
