// The kit's serial operations on a real pty, with both drivers: bytes both ways, 7-bit
// reads, the caller's Ctrl-K, the carrier check with its confirmation and message,
// hang-up, waits that end once carrier is gone, and the line handed to a child program
// and taken back.
#include "doorkit/io/serial.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/exec.h"
#include "platform/serial/uart.h"
#include "tests/kit/io_test_env.h"

namespace {

using iotest::IoTest;

class SerialDrivers : public IoTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool bios() const { return GetParam(); }
    // Reads one key from the line, waiting for it.
    std::string read_keys(std::size_t n) {
        std::string keys;
        while (keys.size() < n) keys.push_back(static_cast<char>(read_char()));
        return keys;
    }
};

TEST_P(SerialDrivers, BytesBothWays) {
    remote(bios());
    send_text("Welcome\r\n");
    EXPECT_TRUE(line.wait_for("Welcome\r\n"));
    line.send("yes\r");
    EXPECT_EQ(read_keys(4), "yes\r");
    EXPECT_FALSE(char_ready());
}

TEST_P(SerialDrivers, SevenBitOnlyWithTheInterruptDriver) {
    remote(bios());
    door.seven_bit = true;
    line.send("\xC1");
    EXPECT_EQ(read_char(), bios() ? 0xC1 : 0x41);
}

TEST_P(SerialDrivers, CallerCtrlK) {
    remote(bios());
    door.line_count = 5;
    door.type_ahead.clear();
    line.send("\x0B");
    if (bios()) {
        // The BIOS driver passes it on as a key; the line editor acts on it.
        EXPECT_EQ(read_char(), 11);
        EXPECT_EQ(door.line_count, 5);
    } else {
        // The handler cancels at once; the main line sees it at its next serial call.
        std::int64_t end = iotest::now_ms() + 15000;
        while (door.line_count != 2000 && iotest::now_ms() < end) {
            (void)char_ready();
            give_up_time_slice();
        }
        EXPECT_EQ(door.line_count, 2000);
        EXPECT_EQ(door.type_ahead.str(), "\r");
        EXPECT_FALSE(char_ready());
    }
}

// The caller's Ctrl-K acts where the handler receives it: the Enter it stuffs comes
// before every key still in the receive ring, so the line being typed ends empty and the
// keys received with the Ctrl-K go to the prompt shown again.
TEST_F(IoTest, CtrlKWhileTypingEndsTheLineEmpty) {
    remote(false);
    int answers = 0;
    std::string first;
    iotest::Helper caller([&] {
        line.wait_for("Name? ");
        line.send("ab\x0b");
        line.wait_for("Name? ", 15000);
        line.clear();
        line.wait_for("Name? ");  // shown again
        line.send("cd\r");
    });
    door.line_count = 1;
    door.command_line.clear();
    do {
        show_prompt("Name?", "");
        get_command(0);
        if (answers++ == 0) first = door.command_line.str();
    } while (door.line_count >= 2000 && !door.exit_pending);
    caller.join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(door.command_line.str(), "ABCD");
}

TEST_P(SerialDrivers, CarrierLossIsConfirmedShownAndEndsTheCall) {
    struct Case {
        char caller_mode;
        bool message;
    };
    for (Case c : {Case{'-', true}, Case{'K', false}}) {
        iotest::CallerLine caller;
        setenv("DOOR_COM1", caller.slave().c_str(), 1);
        door.local_connection = false;
        door.use_bios_driver = bios();
        door.exit_pending = false;
        door.exit_stage = -99;
        door.caller_mode = c.caller_mode;
        std::memcpy(door.pcb_sys.raw + pcbsys::port_speed, "38400", 5);
        std::memcpy(door.pcb_sys.raw + pcbsys::connect_speed, "38400", 5);
        open_port();
        port_open = true;
        check_carrier();
        EXPECT_FALSE(door.exit_pending);
        caller.hang_up();
        EXPECT_FALSE(carrier_present());
        EXPECT_EQ(read_char(), 227);
        video::reset_screen();
        check_carrier();
        EXPECT_TRUE(door.exit_pending);
        EXPECT_EQ(iotest::local_screen().find("Carrier Lost ...") != std::string::npos, c.message)
            << iotest::local_screen();
        // No wait of the door hangs once the line is gone.
        send_text(std::string(255, 'x'));
        drain_output();
        uart_throttle();
        hang_up();
        close_port();
    }
}

TEST_P(SerialDrivers, LineHandedToAChildAndTakenBack) {
    remote(bios());
    std::string prog = dir.file("child.sh");
    // bash, not sh: the descriptor handed over may be numbered above 9 (the test runner
    // leaves descriptors open), which dash's redirections cannot name.
    qtest::write_file(prog,
                      "#!/bin/bash\n"
                      "fd=${DOOR_COM1#fd:}\n"
                      "eval \"printf 'from the child' >&$fd\"\n"
                      "eval \"read -r answer <&$fd\"\n"
                      "eval \"printf ' got %s' \\\"\\$answer\\\" >&$fd\"\n");
    chmod(prog.c_str(), 0755);
    send_text("before ");
    iotest::Helper caller([&] {
        if (line.wait_for("from the child")) line.send("ok\n");
    });
    EXPECT_EQ(dos::exec_program(prog, ""), 0);
    caller.join();
    EXPECT_TRUE(line.wait_for("before from the child got ok"));
    send_text(" after");
    EXPECT_TRUE(line.wait_for(" got ok after"));
    line.send("k");
    EXPECT_EQ(read_char(), 'k');
}

INSTANTIATE_TEST_SUITE_P(Kit, SerialDrivers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "bios" : "interrupt"; });

TEST_F(IoTest, PausedOutputHeldUntilAnyKeyThenSentWhole) {
    remote();
    line.send("\x13");
    std::int64_t end = iotest::now_ms() + 15000;
    while (!serial::output_paused() && iotest::now_ms() < end) give_up_time_slice();
    ASSERT_TRUE(serial::output_paused());
    // Beyond the 2700 mark the sender waits for the caller, who looks, sees nothing
    // arrive, and presses a key.
    std::string seen_while_paused = "unset";
    iotest::Helper caller([&] {
        seen_while_paused = line.settle(300);
        line.send(" ");
    });
    for (int i = 0; i < 20; ++i) send_text(std::string(200, static_cast<char>('a' + i)));
    drain_output();
    caller.join();
    EXPECT_EQ(seen_while_paused, "");
    EXPECT_EQ(line.settle().size(), 4000u);
    EXPECT_FALSE(char_ready());
}

TEST_F(IoTest, HangUpWaitsWhenTheSpeedsDiffer) {
    struct Case {
        const char* port_speed;
        const char* connect_speed;
        bool waits;
    };
    for (Case c : {Case{"38400", "38400", false}, Case{"38400", "14400", true}}) {
        iotest::CallerLine caller;
        setenv("DOOR_COM1", caller.slave().c_str(), 1);
        door.local_connection = false;
        door.use_bios_driver = false;
        std::memcpy(door.pcb_sys.raw + pcbsys::port_speed, c.port_speed, 5);
        std::memcpy(door.pcb_sys.raw + pcbsys::connect_speed, c.connect_speed, 5);
        open_port();
        port_open = true;
        send_text("Goodbye");
        std::int64_t start = iotest::now_ms();
        hang_up();
        std::int64_t took = iotest::now_ms() - start;
        EXPECT_EQ(took >= 4900, c.waits) << took;
        // The caller got everything, then the line went down.
        EXPECT_TRUE(caller.wait_for("Goodbye"));
        EXPECT_FALSE(carrier_present());
        close_port();
    }
    // A local connection ("Local" against the port's 19200) waits as well; it has no
    // line to drop.
    door.local_connection = true;
    std::memcpy(door.pcb_sys.raw + pcbsys::port_speed, "19200", 5);
    std::memcpy(door.pcb_sys.raw + pcbsys::connect_speed, "Local", 5);
    std::int64_t start = iotest::now_ms();
    hang_up();
    EXPECT_GE(iotest::now_ms() - start, 4900);
}

// A caller who has hung up leaves no modem buffer to drain: the wait for differing
// speeds is skipped, and the carrier check ends the call without its confirmation time.
TEST_F(IoTest, AGoneLineIsNotWaitedFor) {
    iotest::CallerLine caller;
    setenv("DOOR_COM1", caller.slave().c_str(), 1);
    door.local_connection = false;
    door.use_bios_driver = false;
    door.exit_pending = false;
    door.exit_stage = -99;
    std::memcpy(door.pcb_sys.raw + pcbsys::port_speed, "38400", 5);
    std::memcpy(door.pcb_sys.raw + pcbsys::connect_speed, "14400", 5);
    open_port();
    port_open = true;
    caller.hang_up();
    std::int64_t start = iotest::now_ms();
    check_carrier();
    EXPECT_TRUE(door.exit_pending);
    hang_up();
    EXPECT_LT(iotest::now_ms() - start, 1900);
    close_port();
}

// Driver letter "P": the driver shows the caller's bytes locally itself, and each ANSI
// sequence is wiped there again.
TEST_F(IoTest, BiosOwnLocalDisplayWipesAnsiSequences) {
    remote(true);
    door.local_echo = false;
    video::reset_screen();
    send_text("\x1B[1;31mHi \x1B[0mthere");
    EXPECT_TRUE(line.wait_for("\x1B[1;31mHi \x1B[0mthere"));
    EXPECT_EQ(iotest::local_row(1), "Hi there");
    door.local_echo = true;
}

TEST_F(IoTest, GoingOffHookOnAPtyEndsTheLineWithoutHanging) {
    remote();
    door.ignore_cts = false;
    video::reset_screen();
    going_off_hook();
    EXPECT_TRUE(door.ignore_cts);
    EXPECT_NE(iotest::local_screen().find("Going Off-Hook ..."), std::string::npos);
    EXPECT_FALSE(carrier_present());
    line.settle();
    EXPECT_EQ(line.got().find("Going Off-Hook"), std::string::npos);  // local screen only
}

TEST_F(IoTest, LocalConnectionTouchesNoLine) {
    serial::port_close();
    door.local_connection = true;
    door.com_port = 0;
    setenv("DOOR_COM1", line.slave().c_str(), 1);
    open_port();
    EXPECT_EQ(door.com_port, -1);
    EXPECT_FALSE(serial::port_is_open());
    send_text("nobody");
    EXPECT_FALSE(char_ready());
    EXPECT_TRUE(carrier_present());
    check_carrier();
    EXPECT_FALSE(door.exit_pending);
    EXPECT_EQ(line.settle(100), "");
}

}  // namespace
