// The serial engine on real lines: a pty (the caller on the master side, the door on the
// slave named in DOOR_COM1) and a socket pair. Bytes both ways, the pause character with
// any-byte resume, Ctrl-K emptying the ring at once, the receive rules, carrier loss on
// close, DTR drop, and waits that end once the carrier is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/system.h"
#include "platform/serial/uart.h"

namespace {

constexpr int kWaitMillis = 15000;

enum class Kind { pty_path, pty_fd, socket_fd };

// The caller's end of a line and the DOOR_COM1 value that names the door's end.
struct CallerEnd {
    int peer = -1;
    int door_end = -1;
    Kind kind;

    explicit CallerEnd(Kind k) : kind(k) {
        signal(SIGPIPE, SIG_IGN);
        if (kind == Kind::socket_fd) {
            int sv[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            peer = sv[0];
            door_end = sv[1];
            setenv("DOOR_COM1", ("fd:" + std::to_string(door_end)).c_str(), 1);
            return;
        }
        char name[256];
        EXPECT_EQ(openpty(&peer, &door_end, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(peer, &t);
        cfmakeraw(&t);
        tcsetattr(peer, TCSANOW, &t);
        fcntl(peer, F_SETFD, FD_CLOEXEC);
        fcntl(door_end, F_SETFD, FD_CLOEXEC);
        if (kind == Kind::pty_fd) {
            setenv("DOOR_COM1", ("fd:" + std::to_string(door_end)).c_str(), 1);
        } else {
            setenv("DOOR_COM1", name, 1);
        }
    }
    ~CallerEnd() {
        serial::port_close();
        hang_up();
        // With the path form the door opened its own copy; ours closes here.
        if (door_end >= 0) close(door_end);
    }
    void hang_up() {
        if (peer >= 0) close(peer);
        peer = -1;
    }
    // The pty form opened by path keeps a second slave copy here; a hang-up test must
    // leave only the door's.
    void release_door_copy() {
        if (kind != Kind::pty_path) return;
        if (door_end >= 0) close(door_end);
        door_end = -1;
    }
    // A socket line that fills after a few KiB: the door's send and the caller's receive
    // buffers at 4096 bytes.
    void small_buffers() const {
        int small = 4096;
        setsockopt(door_end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    void send(std::string_view bytes) const {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until want bytes have come or the time is up.
    std::string receive(std::size_t want, int timeout_ms = kWaitMillis) const {
        std::string got;
        std::int64_t end = dos::monotonic_millis() + timeout_ms;
        while (got.size() < want && dos::monotonic_millis() < end) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // What arrives within a short quiet spell (for "nothing more was sent").
    std::string receive_quiet(int quiet_ms = 300) const {
        std::string got;
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0) return got;
            char buf[65536];
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
};

template <typename Pred>
bool eventually(Pred pred, int timeout_ms = kWaitMillis) {
    std::int64_t end = dos::monotonic_millis() + timeout_ms;
    while (!pred()) {
        if (dos::monotonic_millis() > end) return false;
        poll(nullptr, 0, 5);
    }
    return true;
}

std::string take_all() {
    std::string out;
    std::uint8_t b;
    while (serial::receive_take(b)) out.push_back(static_cast<char>(b));
    return out;
}

void open_engine() {
    std::string why;
    ASSERT_TRUE(serial::port_open(1, &why)) << why;
    serial::reset_rings();
    serial::set_pause_char(19);
    serial::set_ignore_cts(false);
    serial::clear_output_paused();
    (void)serial::take_cancel_event();
    serial::engine_start();
}

class LineKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(LineKinds, BytesBothWaysAndAMegabyteIntact) {
    CallerEnd caller(GetParam());
    open_engine();
    serial::transmit_queue_text("hello, caller");
    EXPECT_EQ(caller.receive(13), "hello, caller");

    caller.send("abc\r");
    ASSERT_TRUE(eventually([] { return serial::receive_count() == 4; }));
    EXPECT_EQ(take_all(), "abc\r");

    // A megabyte in the sender's pieces: every byte in order across the ring's wrap.
    std::string sent;
    for (int i = 0; sent.size() < (1u << 20); ++i) {
        std::string piece(255, static_cast<char>('A' + i % 26));
        piece[0] = static_cast<char>('0' + i % 10);
        sent += piece;
    }
    std::string got;
    std::thread reader([&] { got = caller.receive(sent.size(), 60000); });
    for (std::size_t at = 0; at < sent.size(); at += 255) {
        serial::wait_transmit_at_most(2400);
        serial::transmit_queue_text(std::string_view(sent).substr(at, 255));
    }
    reader.join();
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
}

TEST_P(LineKinds, PauseHoldsOutputAndAnyByteResumesUnstored) {
    CallerEnd caller(GetParam());
    open_engine();
    caller.send("\x13");
    ASSERT_TRUE(eventually([] { return serial::output_paused(); }));
    serial::transmit_queue_text("held back");
    EXPECT_EQ(caller.receive_quiet(), "");
    caller.send("z");
    EXPECT_EQ(caller.receive(9), "held back");
    EXPECT_FALSE(serial::output_paused());
    EXPECT_EQ(serial::receive_count(), 0);  // the resuming byte is not kept
}

TEST_P(LineKinds, HangUpIsCarrierLossAndEndsWaits) {
    CallerEnd caller(GetParam());
    open_engine();
    caller.release_door_copy();
    EXPECT_TRUE(serial::port_carrier());
    // Paused output cannot drain; the wait must still end when the caller goes.
    caller.send("\x13");
    ASSERT_TRUE(eventually([] { return serial::output_paused(); }));
    serial::transmit_queue_text(std::string(255, 'x'));
    caller.hang_up();
    EXPECT_FALSE(serial::wait_transmit_at_most(0));
    EXPECT_EQ(serial::transmit_count(), 0);
    EXPECT_FALSE(serial::port_carrier());
    // The idle wait's descriptor woke once for the loss.
    pollfd p{serial::receive_wake_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, kWaitMillis), 1);
}

TEST_P(LineKinds, DroppingDtrEndsTheConnection) {
    CallerEnd caller(GetParam());
    open_engine();
    caller.release_door_copy();
    serial::transmit_queue_text("bye");
    ASSERT_TRUE(serial::wait_transmit_at_most(0));
    serial::port_set_dtr(false);
    EXPECT_FALSE(serial::engine_running());
    EXPECT_FALSE(serial::port_carrier());
    // The caller reads what was sent, then the end of the line.
    std::string got;
    for (;;) {
        pollfd p{caller.peer, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kWaitMillis), 1);
        char buf[64];
        ssize_t n = read(caller.peer, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "bye");
}

INSTANTIATE_TEST_SUITE_P(Serial, LineKinds,
                         ::testing::Values(Kind::pty_path, Kind::pty_fd, Kind::socket_fd));

TEST(SerialEngine, CallerCtrlKEmptiesTheRingAtOnce) {
    CallerEnd caller(Kind::socket_fd);
    caller.small_buffers();
    open_engine();
    // The caller does not read: the socket fills and the ring keeps the rest.
    std::size_t queued = 0;
    for (int i = 0; i < 400 && serial::transmit_count() < 2000; ++i) {
        serial::wait_transmit_at_most(2400);
        serial::transmit_queue_text(std::string(255, 'q'));
        queued += 255;
        poll(nullptr, 0, 1);
    }
    ASSERT_GE(serial::transmit_count(), 2000);
    caller.send("\x0B");
    ASSERT_TRUE(eventually([] { return serial::transmit_count() == 0; }));
    EXPECT_TRUE(serial::take_cancel_event());
    EXPECT_FALSE(serial::take_cancel_event());
    EXPECT_EQ(serial::receive_count(), 0);
    serial::transmit_queue_text("END");
    std::string got = caller.receive_quiet(500);
    EXPECT_LT(got.size(), queued);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.substr(got.size() - 3), "END");
    EXPECT_EQ(got.find_first_not_of('q'), got.size() - 3);
}

// Text the main line made before it took a Ctrl-K's event is not sent after the cancel,
// even when the line has no room for it and it would wait in the ring.
TEST(SerialEngine, TextMadeBeforeACtrlKIsDropped) {
    CallerEnd caller(Kind::socket_fd);
    caller.small_buffers();
    open_engine();
    const std::string block(8192, 'q');
    for (int i = 0; i < 400 && serial::transmit_count() < 2000; ++i) {
        serial::wait_transmit_at_most(500);
        (void)serial::transmit_send(block);
    }
    ASSERT_GE(serial::transmit_count(), 2000);
    caller.send("\x0B");
    ASSERT_TRUE(eventually([] { return serial::transmit_count() == 0; }));
    EXPECT_EQ(serial::transmit_send(std::string(5000, 's')), 5000u);
    EXPECT_EQ(serial::transmit_count(), 0);
    ASSERT_TRUE(serial::take_cancel_event());
    EXPECT_EQ(serial::transmit_send("END"), 3u);
    std::string got = caller.receive_quiet(500);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.substr(got.size() - 3), "END");
    EXPECT_EQ(got.find('s'), std::string::npos);
}

// Displayed blocks handed to the handler whole and the short texts queued around them
// reach the caller in the order they were given, while the line is full (the ring's
// bytes then go in front of the next block) and when it drains.
TEST(SerialEngine, HandedOverBlocksKeepTheOrderOfEverythingQueued) {
    CallerEnd caller(Kind::socket_fd);
    caller.small_buffers();
    open_engine();
    // The kit's two ways: a short text waits above 2700 queued bytes; a long send waits
    // for what is queued behind the block on the line.
    auto send_short = [](const std::string& text) {
        if (serial::transmit_count() > 2700) {
            ASSERT_TRUE(serial::wait_transmit_at_most(2400));
        }
        serial::transmit_queue_text(text);
    };
    auto send_long = [](std::string_view text) {
        while (!text.empty()) {
            if (serial::transmit_count_behind_block() > 2400) {
                ASSERT_EQ(serial::wait_transmit_room(2400, kWaitMillis, true),
                          serial::TransmitWait::room);
            }
            text.remove_prefix(serial::transmit_send(text));
        }
    };
    std::vector<std::string> shorts, blocks;
    std::string want;
    for (int i = 0; i < 60; ++i) {
        shorts.push_back("<" + std::to_string(i) + ">");
        blocks.emplace_back(4096 + 97 * static_cast<std::size_t>(i),
                            static_cast<char>('A' + i % 26));
        blocks.back() += std::to_string(i);
        want += shorts.back() + blocks.back() + shorts.back() + shorts.back();
    }
    // The caller starts reading once the line and the queue are full.
    std::string got;
    std::thread reader([&] {
        poll(nullptr, 0, 300);
        got = caller.receive(want.size());
    });
    for (std::size_t i = 0; i < shorts.size(); ++i) {
        send_short(shorts[i]);
        send_long(blocks[i]);
        send_short(shorts[i] + shorts[i]);
    }
    reader.join();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// The receive step's rules, byte by byte: what ends up in the ring.
TEST(SerialEngine, ReceiveRules) {
    struct Case {
        const char* name;
        std::string in;
        std::string stored;
        bool paused_after;
    };
    const std::vector<Case> cases = {
        {"plain bytes", "Hi\r", "Hi\r", false},
        {"227 never stored",
         "a\xE3"
         "b",
         "ab", false},
        {"pause then any byte resumes, both dropped",
         "a\x13\x11"
         "b",
         "ab", false},
        {"resume byte may be anything, even Ctrl-K",
         "\x13\x0B"
         "c",
         "c", false},
        {"pause left standing", "x\x13", "x", true},
        {"Ctrl-K dropped",
         "\x0B"
         "k",
         "k", false},
        {"NUL and 255 kept", std::string("\0\xFF", 2), std::string("\0\xFF", 2), false},
    };
    for (const Case& c : cases) {
        serial::reset_rings();
        serial::set_pause_char(19);
        serial::clear_output_paused();
        for (char ch : c.in) serial::receive_byte_for_test(static_cast<std::uint8_t>(ch));
        EXPECT_EQ(take_all(), c.stored) << c.name;
        EXPECT_EQ(serial::output_paused(), c.paused_after) << c.name;
    }
}

TEST(SerialEngine, NoPauseCharWhileWaitingForAKey) {
    serial::reset_rings();
    serial::set_pause_char(255);
    serial::clear_output_paused();
    for (char ch : std::string("\x13\xFF"
                               "a"))
        serial::receive_byte_for_test(static_cast<std::uint8_t>(ch));
    EXPECT_FALSE(serial::output_paused());
    EXPECT_EQ(take_all(),
              "\x13\xFF"
              "a");
    serial::set_pause_char(19);
}

TEST(SerialEngine, FullRingDropsAndWrapsCleanly) {
    serial::reset_rings();
    for (int i = 0; i < serial::ring_size + 50; ++i)
        serial::receive_byte_for_test(static_cast<std::uint8_t>('a' + i % 26));
    EXPECT_EQ(serial::receive_count(), serial::ring_size);
    std::string all = take_all();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(serial::ring_size));
    EXPECT_EQ(all.back(), static_cast<char>('a' + (serial::ring_size - 1) % 26));
    // After a full cycle the indexes wrap: store and take again.
    for (char ch : std::string("wrap"))
        serial::receive_byte_for_test(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(take_all(), "wrap");
}

TEST(SerialEngine, CancelWithoutHandlerEmptiesQueuedText) {
    serial::reset_rings();
    serial::transmit_queue_text(std::string(1000, 'x'));
    EXPECT_EQ(serial::transmit_count(), 1000);
    serial::receive_byte_for_test(11);
    EXPECT_EQ(serial::transmit_count(), 0);
    EXPECT_TRUE(serial::take_cancel_event());
}

// The BIOS driver's poll: one byte per call, stored as it comes except 227.
TEST(SerialEngine, BiosPollMovesOneByteAtATime) {
    CallerEnd caller(Kind::pty_fd);
    std::string why;
    ASSERT_TRUE(serial::port_open(1, &why)) << why;
    serial::reset_rings();
    caller.send(
        "\x13\xE3\x0B"
        "q");
    ASSERT_TRUE(eventually([] { return serial::line_poll_in(serial::port_line(), 0) & POLLIN; }));
    std::string stored;
    for (int i = 0; i < 4; ++i) {
        serial::receive_available(true, 1);
        stored += take_all();
    }
    EXPECT_EQ(stored,
              "\x13\x0B"
              "q");
    EXPECT_TRUE(serial::line_write_byte(serial::port_line(), 'Z'));
    EXPECT_EQ(caller.receive(1), "Z");
    caller.release_door_copy();
    caller.hang_up();
    EXPECT_TRUE(eventually([] { return !serial::port_carrier(); }));
    EXPECT_FALSE(serial::line_write_byte(serial::port_line(), 'Z'));
}

// DOOR_COM1=stdio: the BBS gave the connection as descriptors 0 and 1. Dropping DTR
// ends the connection and leaves 0 and 1 open on /dev/null.
TEST(SerialLine, StdioConnection) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::fflush(stdout);
    int saved_in = dup(0), saved_out = dup(1);
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    close(sv[1]);
    setenv("DOOR_COM1", "stdio", 1);
    std::string why;
    bool opened = serial::port_open(1, &why);
    std::string got, typed;
    if (opened) {
        serial::reset_rings();
        serial::engine_start();
        serial::transmit_queue_text("over stdio");
        char buf[64];
        ssize_t n = 0;
        while (got.size() < 10 && (n = read(sv[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
        ASSERT_EQ(write(sv[0], "k", 1), 1);
        eventually([] { return serial::receive_count() > 0; });
        typed = take_all();
        serial::port_set_dtr(false);
    }
    char end_byte;
    ssize_t end_read = read(sv[0], &end_byte, 1);
    struct stat st_in {
    }, st_null{};
    fstat(0, &st_in);
    stat("/dev/null", &st_null);
    serial::port_close();
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    close(sv[0]);
    ASSERT_TRUE(opened) << why;
    EXPECT_EQ(got, "over stdio");
    EXPECT_EQ(typed, "k");
    EXPECT_EQ(end_read, 0);
    EXPECT_EQ(st_in.st_rdev, st_null.st_rdev);
}

TEST(SerialLine, RefusesWhatIsNotALine) {
    for (const char* value :
         {static_cast<const char*>(nullptr), "", "fd:x", "fd:987", "/nonexistent/tty"}) {
        if (value) {
            setenv("DOOR_COM2", value, 1);
        } else {
            unsetenv("DOOR_COM2");
        }
        serial::Line line;
        std::string why;
        EXPECT_FALSE(serial::open_line(line, 2, &why)) << (value ? value : "(unset)");
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(serial::line_carrier(line));
    }
}

TEST(SerialLine, RawModeWhileOpenAndRestoredAtClose) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_lflag & ICANON);
    setenv("DOOR_COM1", ("fd:" + std::to_string(slave)).c_str(), 1);
    serial::Line line;
    ASSERT_TRUE(serial::open_line(line, 1, nullptr));
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_EQ(during.c_cflag & CSIZE, before.c_cflag & CSIZE);
    EXPECT_TRUE(fcntl(slave, F_GETFL) & O_NONBLOCK);
    serial::close_line(line);
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_FALSE(fcntl(slave, F_GETFL) & O_NONBLOCK);
    EXPECT_GE(fcntl(slave, F_GETFD), 0);  // a handed-in descriptor stays open
    close(master);
    close(slave);
}

}  // namespace
