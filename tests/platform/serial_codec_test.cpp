// Telnet and UTF-8 on the caller's line: the codecs as tables of byte cases (a sequence
// split at every point still decodes the same), the encoders against the bytewise ones
// over every code, 0xFF runs and cuts, negotiation answered once, and the line itself on
// real sockets: telnet chosen by the kind of descriptor, and long streams of 0xFF and
// upper-half bytes written through a small send buffer arriving exact.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/charset.h"
#include "platform/serial/line.h"
#include "platform/serial/telnet.h"
#include "platform/serial/uart.h"
#include "platform/video/cp437.h"
#include "tests/support/line_caller.h"

namespace {

using Bytes = std::string;

// Decodes input in pieces cut at the given points; returns data and answers.
std::pair<Bytes, Bytes> telnet_in(const Bytes& input, std::size_t cut = 0,
                                  serial::TelnetInput mode = serial::TelnetInput::keys) {
    serial::TelnetState st;
    std::string start;
    serial::telnet_start(st, start);
    Bytes data, replies;
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t n = cut ? std::min(cut, input.size() - at) : input.size() - at;
        Bytes piece = input.substr(at, n);
        std::size_t got = serial::telnet_decode(st, reinterpret_cast<std::uint8_t*>(piece.data()),
                                                piece.size(), replies, mode);
        data += piece.substr(0, got);
        at += n;
    }
    return {data, replies};
}

Bytes b(std::initializer_list<int> v) {
    Bytes s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

struct TelnetCase {
    const char* name;
    Bytes in;
    Bytes data;
    Bytes replies;
};

TEST(TelnetDecode, ConsumesCommandsAndAnswersEachRequestOnce) {
    const TelnetCase cases[] = {
        {"plain", "abc", "abc", ""},
        {"doubled 0xFF", b({'a', 255, 255, 'b'}), b({'a', 255, 'b'}), ""},
        {"CR NUL", b({'x', 13, 0, 'y'}), b({'x', 13, 'y'}), ""},
        {"CR LF", "x\r\ny", "x\ry", ""},
        {"CR CR LF", "\r\r\n", "\r\r", ""},
        {"acks of our offers", b({255, 253, 1, 255, 253, 3, 'k'}), "k", ""},
        {"client WILL TTYPE refused once", b({255, 251, 24, 255, 251, 24, 'k'}), "k",
         b({255, 254, 24})},
        {"client DO NAWS-ish refused once", b({255, 253, 31, 255, 253, 31}), "", b({255, 252, 31})},
        {"DONT ECHO acknowledged", b({255, 254, 1, 255, 254, 1}), "", b({255, 252, 1})},
        {"WILL SGA accepted", b({255, 251, 3, 255, 251, 3}), "", b({255, 253, 3})},
        {"DO BINARY accepted", b({255, 253, 0}), "", b({255, 251, 0})},
        {"WONT for something off", b({255, 252, 24}), "", ""},
        {"subnegotiation", b({'a', 255, 250, 31, 0, 80, 0, 255, 255, 255, 240, 'b'}), "ab", ""},
        {"unterminated subnegotiation", b({255, 250, 24, 1, 255, 253, 1, 'z'}), "z", ""},
        {"two-byte commands", b({255, 241, 255, 246, 255, 249, 'q'}), "q", ""},
        {"IAC after CR", b({13, 255, 255}), b({13, 255}), ""},
    };
    for (const TelnetCase& c : cases) {
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            auto [data, replies] = telnet_in(c.in, cut);
            EXPECT_EQ(data, c.data) << c.name << " cut " << cut;
            EXPECT_EQ(replies, c.replies) << c.name << " cut " << cut;
        }
    }
}

TEST(TelnetDecode, BinaryKeepsLineFeedsAndStartOffersEchoAndSga) {
    EXPECT_EQ(telnet_in("a\r\nb", 0, serial::TelnetInput::binary).first, "a\r\nb");
    EXPECT_EQ(telnet_in(b({13, 0, 1}), 0, serial::TelnetInput::binary).first, b({13, 1}));
    serial::TelnetState st;
    std::string start;
    serial::telnet_start(st, start);
    EXPECT_EQ(start, b({255, 251, 1, 255, 251, 3}));
}

TEST(TelnetEscape, DoublesEvery0xFF) {
    for (const Bytes& in : {Bytes("none"), b({255}), b({255, 255, 'a', 255}), Bytes()}) {
        std::string out(2 * in.size() + 1, '\0');
        std::size_t n =
            serial::telnet_escape(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                                  reinterpret_cast<std::uint8_t*>(out.data()));
        Bytes want;
        for (char c : in) {
            want += c;
            if (static_cast<unsigned char>(c) == 255) want += c;
        }
        EXPECT_EQ(out.substr(0, n), want);
    }
}

Bytes utf8_out(const Bytes& in) {
    std::string out(3 * in.size() + 3, '\0');
    std::size_t n = serial::utf8_encode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                                        reinterpret_cast<std::uint8_t*>(out.data()));
    return out.substr(0, n);
}

Bytes utf8_in(const Bytes& in, std::size_t cut) {
    serial::Utf8Decoder d;
    Bytes data;
    for (std::size_t at = 0; at < in.size(); at += cut) {
        Bytes piece = in.substr(at, cut);
        data += piece.substr(
            0, serial::utf8_decode(d, reinterpret_cast<std::uint8_t*>(piece.data()), piece.size()));
    }
    return data;
}

TEST(Utf8Charset, EveryUpperHalfGlyphRoundTripsAndAsciiPasses) {
    Bytes ascii;
    for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
    EXPECT_EQ(utf8_out(ascii), ascii);  // control codes and escapes untouched
    EXPECT_EQ(utf8_out("\xB0\xC9\xCD\xBB"), "\u2591\u2554\u2550\u2557");
    EXPECT_EQ(utf8_out("\xFF"), "\u00A0");
    for (int c = 0x80; c < 0x100; ++c) {
        Bytes one(1, static_cast<char>(c));
        Bytes encoded = utf8_out(one);
        for (std::size_t cut = 1; cut <= 3; ++cut) EXPECT_EQ(utf8_in(encoded, cut), one) << c;
    }
}

TEST(Utf8Charset, WhatIsNotCp437BecomesAQuestionMark) {
    struct {
        const char* name;
        Bytes in;
        Bytes keys;
    } cases[] = {
        {"outside CP437",
         "a\u20AC"
         "b",
         "a?b"},
        {"control-range glyph", "\u263A", "?"},
        {"four-byte", "\U0001F600x", "?x"},
        {"stray continuation", "\x80z", "?z"},
        {"broken off by ASCII", "\xC3z\xC3\xA9", "z\x82"},
        {"overlong", "\xC1\x81", "?"},
        {"surrogate", "\xED\xA0\x80", "?"},
        {"e acute", "\u00E9", "\x82"},
    };
    for (const auto& c : cases)
        for (std::size_t cut = 1; cut <= 4; ++cut) EXPECT_EQ(utf8_in(c.in, cut), c.keys) << c.name;
}

// The encoders a byte at a time, as they were first written: the line's encoders must
// give exactly these bytes for any input, cut anywhere.
Bytes bytewise_utf8(const Bytes& in) {
    const serial::Utf8Table& t = serial::utf8_table();
    Bytes out;
    for (char c : in) {
        auto u = static_cast<unsigned char>(c);
        out.append(reinterpret_cast<const char*>(t.bytes[u]), t.length[u]);
    }
    return out;
}

Bytes bytewise_telnet(const Bytes& in) {
    Bytes out;
    for (char c : in) {
        out += c;
        if (static_cast<unsigned char>(c) == 0xFF) out += c;
    }
    return out;
}

enum class Encoder { utf8, telnet, telnet_any_processor };

// One encoder run into a buffer of exactly the room the encoder is promised (3n or 2n)
// with guard bytes after it, which must stay untouched.
Bytes encode_guarded(const Bytes& in, Encoder encoder) {
    const bool utf8 = encoder == Encoder::utf8;
    const std::size_t room = (utf8 ? 3 : 2) * in.size();
    std::string out(room + 16, '\x5A');
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t n = utf8 ? serial::utf8_encode(p, in.size(), o)
                    : encoder == Encoder::telnet
                        ? serial::telnet_escape(p, in.size(), o)
                        : serial::telnet_escape_any_processor(p, in.size(), o);
    EXPECT_EQ(out.substr(room), std::string(16, '\x5A')) << "wrote past its room";
    return out.substr(0, std::min(n, room));
}

// Inputs that meet every path of the encoders: all 256 codes, runs of 0xFF and of the
// upper half at every alignment of an eight-byte word, ASCII runs between them.
std::vector<std::pair<std::string, Bytes>> encoder_inputs() {
    std::vector<std::pair<std::string, Bytes>> cases;
    Bytes codes;
    for (int c = 0; c < 256; ++c) codes += static_cast<char>(c);
    cases.push_back({"every code", codes});
    cases.push_back({"every code, backwards", Bytes(codes.rbegin(), codes.rend())});
    // Every ordered pair of codes at an even offset, where a word's pairs are taken, and
    // (shifted by one) at every odd offset.
    Bytes pairs;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) pairs += {static_cast<char>(a), static_cast<char>(c)};
    cases.push_back({"every pair of codes", pairs});
    cases.push_back({"every pair of codes, one byte in", "\x80" + pairs});
    // Every pattern of 0xFF bytes among eight, word by word.
    Bytes patterns;
    for (int mask = 0; mask < 256; ++mask)
        for (int j = 0; j < 8; ++j)
            patterns += (mask & (1 << j)) ? '\xFF' : static_cast<char>('a' + j);
    cases.push_back({"every pattern of 0xFF in a word", patterns});
    for (std::size_t lead = 0; lead < 9; ++lead) {
        Bytes runs(lead, 'a');
        for (std::size_t len = 1; len <= 20; ++len) runs += Bytes(len, '\xFF') + "xy";
        cases.push_back({"0xFF runs after " + std::to_string(lead) + " ASCII", runs});
        Bytes art(lead, ' ');
        for (std::size_t len = 1; len <= 20; ++len)
            art += Bytes(len, '\xCD') + Bytes(len % 9, 'z') + "\xFF\xB0";
        cases.push_back({"upper-half runs after " + std::to_string(lead) + " ASCII", art});
    }
    // Outputs of the greatest length, where a store past the promised room would show.
    for (std::size_t len = 1; len <= 17; ++len) {
        cases.push_back({std::to_string(len) + " three-byte glyphs", Bytes(len, '\xCD')});
        cases.push_back({std::to_string(len) + " times 0xFF", Bytes(len, '\xFF')});
    }
    cases.push_back({"only ASCII", Bytes(77, 'q')});
    cases.push_back({"one byte", "\xFF"});
    cases.push_back({"empty", ""});
    std::mt19937 rng(11);
    Bytes mixed;
    for (int i = 0; i < 3000; ++i) {
        unsigned r = rng() % 4;
        mixed += static_cast<char>(r == 0 ? 0xFF : r == 1 ? 0x80 + rng() % 128 : rng() % 128);
    }
    cases.push_back({"random mix", mixed});
    return cases;
}

TEST(LineEncoders, GiveTheBytewiseEncodersBytesWholeAndCutAnywhere) {
    const std::pair<Encoder, const char*> encoders[] = {
        {Encoder::telnet, "telnet"},
        {Encoder::telnet_any_processor, "telnet on any processor"},
        {Encoder::utf8, "utf8"}};
    for (const auto& [name, in] : encoder_inputs()) {
        for (const auto& [encoder, kind] : encoders) {
            const Bytes want = encoder == Encoder::utf8 ? bytewise_utf8(in) : bytewise_telnet(in);
            ASSERT_EQ(encode_guarded(in, encoder), want) << name << ", " << kind;
            // A write cut anywhere: the two parts encoded apart give the same bytes.
            const std::size_t step = in.size() > 20000 ? 4099 : in.size() > 400 ? 37 : 1;
            for (std::size_t cut = 0; cut <= in.size(); cut += step)
                ASSERT_EQ(encode_guarded(in.substr(0, cut), encoder) +
                              encode_guarded(in.substr(cut), encoder),
                          want)
                    << name << ", " << kind << ", cut at " << cut;
        }
    }
}

struct EnvGuard {
    ~EnvGuard() {
        unsetenv("DOOR_TELNET");
        unsetenv("DOOR_CHARSET");
        unsetenv("DOOR_COM2");
    }
};

TEST(LineCodecs, TelnetFollowsTheKindOfLineUnlessSet) {
    EnvGuard guard;
    int tcp[2];
    qtest::tcp_pair(tcp);
    int unix_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unix_pair), 0);
    struct {
        int fd;
        const char* setting;
        bool telnet;
    } cases[] = {{tcp[0], nullptr, true},
                 {tcp[0], "auto", true},
                 {tcp[0], "off", false},
                 {unix_pair[0], nullptr, false},
                 {unix_pair[0], "on", true}};
    for (const auto& c : cases) {
        if (c.setting)
            setenv("DOOR_TELNET", c.setting, 1);
        else
            unsetenv("DOOR_TELNET");
        setenv("DOOR_COM2", ("fd:" + std::to_string(c.fd)).c_str(), 1);
        serial::Line line;
        ASSERT_TRUE(serial::open_line(line, 2, nullptr));
        EXPECT_EQ(line.telnet, c.telnet) << (c.setting ? c.setting : "unset");
        serial::close_line(line);
    }
    setenv("DOOR_TELNET", "yes", 1);
    serial::Line line;
    std::string why;
    EXPECT_FALSE(serial::open_line(line, 2, &why));
    EXPECT_NE(why.find("DOOR_TELNET"), std::string::npos);
    unsetenv("DOOR_TELNET");
    setenv("DOOR_CHARSET", "latin1", 1);
    EXPECT_FALSE(serial::open_line(line, 2, &why));
    EXPECT_NE(why.find("DOOR_CHARSET"), std::string::npos);
    for (int fd : {tcp[0], tcp[1], unix_pair[0], unix_pair[1]}) close(fd);
}

// A TCP line sends each write at once while the door holds it (a short last piece is
// not held back for the peer's acknowledgement), and the BBS gets its socket back as it
// handed it over.
TEST(LineCodecs, ATcpLineSendsEachWriteAtOnceAndGetsItsSettingBack) {
    EnvGuard guard;
    int tcp[2];
    qtest::tcp_pair(tcp);
    auto nodelay = [&] {
        int v = -1;
        socklen_t len = sizeof v;
        getsockopt(tcp[0], IPPROTO_TCP, TCP_NODELAY, &v, &len);
        return v;
    };
    ASSERT_EQ(nodelay(), 0);
    for (const char* telnet : {"on", "off"}) {
        setenv("DOOR_TELNET", telnet, 1);
        setenv("DOOR_COM2", ("fd:" + std::to_string(tcp[0])).c_str(), 1);
        serial::Line line;
        ASSERT_TRUE(serial::open_line(line, 2, nullptr));
        EXPECT_NE(nodelay(), 0) << telnet;
        serial::close_line(line);
        EXPECT_EQ(nodelay(), 0) << telnet;
    }
    close(tcp[0]);
    close(tcp[1]);
}

// Reads what the caller's end gets until `bytes` are there (after the opening offers).
Bytes read_all(int fd, std::size_t bytes) {
    Bytes got;
    char buf[65536];
    while (got.size() < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// tcp:HOST:PORT: the door connects to the BBS's listener, speaks telnet there by default
// (auto: a TCP connection) and owns the connection; a port nobody listens on and a
// value without a port are refused with the value named.
TEST(LineCodecs, ConnectBackLineReachesTheListener) {
    EnvGuard guard;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(listener, 1);
    const std::string value = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    setenv("DOOR_COM2", value.c_str(), 1);
    serial::Line line;
    std::string why;
    ASSERT_TRUE(serial::open_line(line, 2, &why)) << why;
    int bbs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(bbs, 0);
    EXPECT_TRUE(line.telnet);
    EXPECT_TRUE(line.owned);
    EXPECT_TRUE(line.is_socket);
    iovec piece{const_cast<char*>("hi"), 2};
    EXPECT_EQ(serial::line_write(line, &piece, 1), 2);
    Bytes got = read_all(bbs, 8);  // the opening offers (6 bytes), then the data
    EXPECT_EQ(got.substr(got.size() - 2), "hi");
    EXPECT_EQ(serial::line_rows(line), 0);  // a socket tells no rows by itself
    serial::close_line(line);
    char c;
    EXPECT_EQ(read(bbs, &c, 1), 0);  // the door's connection is closed with the line
    close(bbs);
    close(listener);  // nobody listens there any more

    for (const std::string& bad :
         {value, std::string("tcp:127.0.0.1"), std::string("tcp:no-such-host.invalid:23")}) {
        setenv("DOOR_COM2", bad.c_str(), 1);
        serial::Line refused;
        EXPECT_FALSE(serial::open_line(refused, 2, &why)) << bad;
        EXPECT_EQ(why.rfind(bad, 0), 0u) << why;
        EXPECT_FALSE(serial::line_is_open(refused));
    }
}

// The caller's rows: the window size of a pty the BBS sized, 0 for one it did not.
TEST(LineCodecs, RowsOfATerminalLine) {
    EnvGuard guard;
    for (int rows : {50, 0}) {
        int master = -1, slave = -1;
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = rows ? 80 : 0;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        setenv("DOOR_COM2", ("fd:" + std::to_string(slave)).c_str(), 1);
        serial::Line line;
        ASSERT_TRUE(serial::open_line(line, 2, nullptr));
        EXPECT_EQ(serial::line_rows(line), rows);
        serial::close_line(line);
        close(master);
        close(slave);
    }
}

// Writes everything through line_write the way the I/O thread does: what the line
// takes is counted off, the rest waits for room.
// The opening telnet offers (WILL ECHO, WILL SGA) and DO NAWS.
const Bytes kOffers = b({255, 251, 1, 255, 251, 3, 255, 253, 31});

// What CP437 text becomes on a telnet line: UTF-8 from the glyph table, or the bytes with
// every 0xFF doubled.
Bytes on_the_wire(const Bytes& data, bool utf8) {
    Bytes want;
    for (char c : data) {
        auto u = static_cast<unsigned char>(c);
        if (!utf8 || u < 0x80) {
            want += c;
            if (!utf8 && u == 0xFF) want += c;
            continue;
        }
        char32_t cp = u == 0xFF ? 0xA0 : video::cp437_glyph(u);
        want += cp < 0x800 ? Bytes{static_cast<char>(0xC0 | (cp >> 6)),
                                   static_cast<char>(0x80 | (cp & 0x3F))}
                           : Bytes{static_cast<char>(0xE0 | (cp >> 12)),
                                   static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                                   static_cast<char>(0x80 | (cp & 0x3F))};
    }
    return want;
}

// A loopback TCP connection named as COM2 in the given character set, its door's send
// and caller's receive buffers set to buffer bytes.
void telnet_socket_as_com2(int tcp[2], int buffer, const char* charset) {
    qtest::tcp_pair(tcp);
    setsockopt(tcp[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(tcp[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setenv("DOOR_CHARSET", charset, 1);
    setenv("DOOR_COM2", ("fd:" + std::to_string(tcp[0])).c_str(), 1);
}

void write_through(serial::Line& line, const Bytes& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t n = std::min<std::size_t>(3000, data.size() - at);
        iovec piece{const_cast<char*>(data.data() + at), n};
        long put = serial::line_write(line, &piece, 1);
        ASSERT_GE(put, 0);
        at += static_cast<std::size_t>(put);
        if (put == 0) {
            pollfd p{line.out_fd, POLLOUT, 0};
            poll(&p, 1, 1000);
        }
    }
}

TEST(LineCodecs, ALongStreamThroughASmallBufferArrivesExact) {
    EnvGuard guard;
    std::mt19937 rng(7);
    Bytes random;
    for (int i = 0; i < 100000; ++i) {
        int r = static_cast<int>(rng() % 4);
        random += static_cast<char>(r == 0 ? 0xFF : r == 1 ? 0x80 + rng() % 128 : rng() % 128);
    }
    // Writes cut inside a character or a doubled 0xFF, at every kind of byte.
    Bytes codes, runs;
    while (codes.size() < 30000)
        for (int c = 0; c < 256; ++c) codes += static_cast<char>(c);
    for (std::size_t len = 1; runs.size() < 30000; len = len % 40 + 1)
        runs += Bytes(len, '\xFF') + Bytes(len % 7, '\xDB') + Bytes(len % 5, 'a');
    const std::pair<const char*, const Bytes*> streams[] = {
        {"random", &random}, {"every code", &codes}, {"0xFF runs", &runs}};
    for (const auto& [stream, data_ptr] : streams) {
        const Bytes& data = *data_ptr;
        for (const char* charset : {"cp437", "utf8"}) {
            int tcp[2];
            telnet_socket_as_com2(tcp, 4096, charset);
            serial::Line line;
            ASSERT_TRUE(serial::open_line(line, 2, nullptr));
            const Bytes want = kOffers + on_the_wire(data, std::string(charset) == "utf8");
            Bytes got;
            std::thread reader([&] { got = read_all(tcp[1], want.size()); });
            write_through(line, data);
            reader.join();
            EXPECT_TRUE(got == want)
                << stream << ", " << charset << ": " << got.size() << " of " << want.size();
            serial::close_line(line);
            close(tcp[0]);
            close(tcp[1]);
        }
    }
}

// The engine on a telnet line: blocks put into the line's form by the main line, blocks
// that take the transmit ring's bytes with them and are encoded as they are written, and
// short texts between them, through a small send buffer that cuts writes inside
// characters and doubled 0xFFs, arrive whole and in order.
TEST(LineCodecs, EngineBlocksAndShortTextsArriveInTheLinesFormInOrder) {
    EnvGuard guard;
    // A long send as the kit makes it: it waits for what is queued behind the block on
    // the line; a short text waits above 2700 queued bytes.
    auto send_long = [](std::string_view text) {
        while (!text.empty()) {
            if (serial::transmit_count_behind_block() > 2400) {
                ASSERT_EQ(serial::wait_transmit_room(2400, 15000, true),
                          serial::TransmitWait::room);
            }
            text.remove_prefix(serial::transmit_send(text));
        }
    };
    auto send_short = [](const Bytes& text) {
        if (serial::transmit_count() > 2700) {
            ASSERT_TRUE(serial::wait_transmit_at_most(2400));
        }
        serial::transmit_queue_text(text);
    };
    for (const char* charset : {"cp437", "utf8"}) {
        int tcp[2];
        telnet_socket_as_com2(tcp, 32768, charset);
        std::string why;
        ASSERT_TRUE(serial::port_open(2, &why)) << why;
        serial::reset_rings();
        serial::set_pause_char(19);
        (void)serial::take_cancel_event();
        serial::engine_start();
        // Blocks after a short text take it with them; blocks right after a block go as
        // the main line encoded them.
        std::vector<std::pair<bool, Bytes>> texts;  // (long, bytes)
        Bytes data;
        for (int i = 0; i < 60; ++i) {
            if (i % 3 == 0) texts.emplace_back(false, "<\xC9" + std::to_string(i) + "\xFF>");
            Bytes block;
            for (std::size_t k = 0; block.size() < 4096 + 997 * static_cast<std::size_t>(i); ++k)
                block += static_cast<char>(k % 3 == 0 ? 0xFF : 0x80 + (k * 7 + i) % 128);
            texts.emplace_back(true, block + std::to_string(i));
        }
        for (const auto& [is_long, text] : texts) data += text;
        const Bytes want = kOffers + on_the_wire(data, std::string(charset) == "utf8");
        Bytes got;
        std::thread reader([&] { got = read_all(tcp[1], want.size()); });
        for (const auto& [is_long, text] : texts) {
            if (is_long) {
                send_long(text);
            } else {
                send_short(text);
            }
        }
        reader.join();
        EXPECT_TRUE(got == want) << charset << ": " << got.size() << " of " << want.size();
        serial::engine_stop();
        serial::port_close();
        close(tcp[0]);
        close(tcp[1]);
    }
}

TEST(LineCodecs, ReadsUndoTelnetAndUtf8AndAnswerOnTheLine) {
    EnvGuard guard;
    int tcp[2];
    qtest::tcp_pair(tcp);
    setenv("DOOR_CHARSET", "utf8", 1);
    setenv("DOOR_COM2", ("fd:" + std::to_string(tcp[0])).c_str(), 1);
    serial::Line line;
    ASSERT_TRUE(serial::open_line(line, 2, nullptr));
    EXPECT_EQ(read_all(tcp[1], 9), b({255, 251, 1, 255, 251, 3, 255, 253, 31}));
    // Negotiation, a key cut in the middle of its UTF-8, CR NUL.
    Bytes first = b({255, 251, 24, 'a', 0xE2, 0x96});
    Bytes second = b({0x91, 13, 0});
    Bytes keys;
    for (const Bytes& piece : {first, second}) {
        ASSERT_EQ(write(tcp[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        std::uint8_t buf[64];
        pollfd p{tcp[0], POLLIN, 0};
        poll(&p, 1, 5000);
        long n = serial::line_read(line, buf, sizeof buf);
        ASSERT_GE(n, 0);
        keys.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(keys, "a\xB0\r");
    EXPECT_EQ(read_all(tcp[1], 3), b({255, 254, 24}));
    serial::close_line(line);
    close(tcp[0]);
    close(tcp[1]);
}

}  // namespace
