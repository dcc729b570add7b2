// Serial port drivers. The interrupt driver queues output in the engine's transmit ring
// for its handler (an I/O thread) and takes input from the receive ring the handler
// fills; the BIOS driver writes each byte synchronously and moves one received byte per
// poll. door.use_bios_driver picks one for every operation; nothing here touches the
// line while door.local_connection is set. Carrier loss is confirmed after 2 seconds.
// The line is handed to outside programs (DSZ) through the exec hand-over.
#include "doorkit/io/serial.h"

#include <cstdio>
#include <string>

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/local_console.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/exec.h"
#include "platform/dos/faults.h"
#include "platform/dos/system.h"
#include "platform/serial/uart.h"

namespace {

constexpr int kSendHoldAbove = 2700;   // uart_send waits above this many queued bytes
constexpr int kThrottleDownTo = 2400;  // ... until at most this many remain
constexpr std::uint8_t kXoff = 19;
constexpr std::uint8_t kCallEnding = 227;
constexpr std::int16_t kOutputCancelled = 2000;
constexpr std::int16_t kClosingWritten = -77;
constexpr int kBiosWaitSliceMillis = 100;
constexpr int kKernelDrainMillis = 10000;

struct SerialPort {
    int com_number = 1;  // the n of DOOR_COMn the line came from
    bool hooks_installed = false;
    bool handler_was_running = false;  // stopped for a child's run
    int child_fd = -1;
    char child_env[32] = {};
    int escape_count = 0;  // BIOS local display: length of the ANSI sequence so far
    bool checking_carrier = false;
    bool line_opened = false;  // the line was open at some point of this call
    std::string open_error;    // why open_port could not open it ("" when it could)
};
SerialPort port;

bool interrupt_driver() {
    return !door.use_bios_driver;
}

// The caller's Ctrl-K emptied the transmit ring in the handler; the rest of the
// cancel touches the main line's own state, so it is done here, on the main line.
void finish_cancel_events() {
    if (serial::take_cancel_event()) {
        door.line_count = kOutputCancelled;
        door.type_ahead = "\r";
    }
}

// DOOR_COMn for the host's port number: 0 (and -1, none) is COM1, 1 is COM2.
int com_number_for(std::int16_t com_port) {
    return com_port <= 0 ? 1 : com_port + 1;
}

void poll_bios_port() {
    serial::receive_available(true, 1);
}

// With the driver's own local display ("P"), the driver shows the raw bytes locally;
// each ANSI sequence is then wiped there again, so the sysop sees plain text.
void bios_local_display(char c) {
    console_write(std::string_view(&c, 1));
    if (c == '\x1B') {
        port.escape_count = 1;
        return;
    }
    if (port.escape_count == 0) return;
    ++port.escape_count;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        for (int i = 0; i < port.escape_count; ++i) console_write("\b \b");
        port.escape_count = 0;
    }
}

void bios_send(std::string_view text) {
    serial::Line& line = serial::port_line();
    for (char c : text) {
        serial::line_write_byte(line, static_cast<std::uint8_t>(c));
        if (!door.local_echo) bios_local_display(c);
    }
}

void uart_send(std::string_view text) {
    if (serial::transmit_count() > kSendHoldAbove) uart_throttle();
    serial::transmit_queue_text(text);
}

std::uint8_t uart_read_char() {
    for (;;) {
        if (char_ready()) {
            std::uint8_t byte = 0;
            serial::receive_take(byte);
            return door.seven_bit ? static_cast<std::uint8_t>(byte & 0x7F) : byte;
        }
        give_up_time_slice();
        if (!carrier_present()) {
            serial::clear_output_paused();
            return kCallEnding;
        }
    }
}

// No busy loop: the wait blocks on the line between polls.
std::uint8_t bios_read_char() {
    while (!char_ready() && carrier_present())
        serial::line_poll_in(serial::port_line(), kBiosWaitSliceMillis);
    std::uint8_t byte = 0;
    if (!serial::receive_take(byte)) return kCallEnding;
    return byte;
}

// --- The line's hand-over to a child program (DSZ) ---

int release_line(bool) {
    if (door.local_connection || !serial::port_is_open()) return -1;
    drain_output();
    port.handler_was_running = serial::engine_running();
    serial::engine_stop();
    port.child_fd = serial::line_release_for_child(serial::port_line());
    if (port.child_fd >= 0)
        std::snprintf(port.child_env, sizeof port.child_env, "DOOR_COM%d=fd:%d", port.com_number,
                      port.child_fd);
    return port.child_fd;
}

const char* line_env() {
    return port.child_fd >= 0 ? port.child_env : nullptr;
}

void reclaim_line(bool) {
    if (port.child_fd < 0) return;
    serial::Line& line = serial::port_line();
    ::close(port.child_fd);
    port.child_fd = -1;
    serial::line_reclaim_from_child(line);
    if (port.handler_was_running && interrupt_driver()) serial::engine_start();
    port.handler_was_running = false;
}

// At the very end of the program the line gets its modes back (the fatal paths too).
void close_line_at_exit() {
    serial::port_close();
}

void install_hooks() {
    if (port.hooks_installed) return;
    port.hooks_installed = true;
    dos::ExecHandover handover;
    handover.release = release_line;
    handover.child_env = line_env;
    handover.reclaim = reclaim_line;
    dos::add_exec_handover(handover);
    dos::add_exit_hook(close_line_at_exit);
}

}  // namespace

// The hooks go in before the fatal path's own end-of-run hook, so the line is closed
// only after the fatal path has told the caller (the chain runs the newest first).
void init_serial_queues() {
    serial::reset_rings();
    serial::set_pause_char(kXoff);
    install_hooks();
}

void open_port() {
    if (door.local_connection) {
        door.com_port = -1;
        return;
    }
    install_hooks();
    port.com_number = com_number_for(door.com_port);
    std::string why;
    if (!serial::port_open(port.com_number, &why)) {
        // A set-up error: the start-up reports it through the fatal path.
        port.open_error = "Cannot open COM" + std::to_string(port.com_number) + ": " + why;
        return;
    }
    port.line_opened = true;
    serial::set_ignore_cts(door.ignore_cts);
    serial::clear_output_paused();
    serial::reset_rings();
    raise_dtr();
    if (interrupt_driver()) serial::engine_start();
}

std::string_view port_open_error() {
    return port.open_error;
}

// From here on the caller is reached through the BIOS service. A fatal error at
// start-up comes before open_port: the host has named the port, so the BIOS service
// opens the line for the fatal path's lines, as it reached the port on the PC.
void close_port() {
    if (interrupt_driver() && serial::engine_running()) {
        drain_output();
        serial::engine_stop();
    }
    door.use_bios_driver = true;
    if (!door.local_connection && !port.line_opened && port.open_error.empty()) {
        install_hooks();
        port.com_number = com_number_for(door.com_port);
        port.line_opened = serial::port_open(port.com_number, nullptr);
    }
}

void send_text(std::string_view text) {
    if (door.local_connection) return;
    finish_cancel_events();
    serial::set_pause_char(kXoff);
    if (interrupt_driver()) {
        uart_send(text);
    } else {
        bios_send(text);
    }
}

void drain_output() {
    if (door.local_connection || !interrupt_driver()) return;
    serial::wait_transmit_at_most(0);
    finish_cancel_events();
}

bool char_ready() {
    if (door.local_connection) return false;
    if (!interrupt_driver()) poll_bios_port();
    finish_cancel_events();
    return serial::receive_count() > 0;
}

std::uint8_t read_char() {
    if (door.local_connection) return kCallEnding;
    return interrupt_driver() ? uart_read_char() : bios_read_char();
}

// recent_look_will_do: a look at the line a moment ago may answer (the output's checks).
static bool carrier_look(bool recent_look_will_do) {
    if (door.local_connection) return true;
    if (!interrupt_driver()) poll_bios_port();
    if (dos::carrier_loss_signalled()) return false;
    return serial::port_carrier(recent_look_will_do);
}

bool carrier_present() {
    return carrier_look(false);
}

void raise_dtr() {
    if (door.local_connection) return;
    serial::port_set_dtr(true);
}

void drop_dtr() {
    if (door.local_connection) return;
    serial::port_set_dtr(false);
}

void cancel_output() {
    serial::transmit_clear();
    (void)serial::take_cancel_event();
    door.line_count = kOutputCancelled;
    door.type_ahead = "\r";
}

// A line that was never opened has no carrier to lose.
void check_carrier() {
    if (port.checking_carrier || !port.line_opened) return;
    port.checking_carrier = true;
    if (!door.local_connection && !carrier_look(true) && !door.exit_pending &&
        door.exit_stage != kClosingWritten) {
        delay_millis(2000);
        if (!carrier_present()) {
            if (door.caller_mode == '-' || door.caller_mode == 'N') {
                newline();
                show_and_log("Carrier Lost ...", true);
            }
            door.exit_pending = true;
        }
    }
    port.checking_carrier = false;
}

// The wait for differing speeds holds for a local connection too (its connect speed
// "Local" differs from any port speed); only dropping DTR needs a line.
void hang_up() {
    drain_output();
    if (!door.local_connection) serial::wait_line_drained(kKernelDrainMillis);
    std::string_view port_speed(
        reinterpret_cast<const char*>(door.pcb_sys.raw + pcbsys::port_speed), 5);
    std::string_view connect_speed(
        reinterpret_cast<const char*>(door.pcb_sys.raw + pcbsys::connect_speed), 5);
    if (port_speed != connect_speed) delay_millis(5000);
    drop_dtr();
}

void going_off_hook() {
    if (door.local_connection) return;
    newline();
    local_write("Going Off-Hook ...");
    newline();
    door.ignore_cts = true;
    serial::set_ignore_cts(true);
    drop_dtr();
    delay_millis(800);
    raise_dtr();
    delay_millis(200);
    send_text("\r");
    drain_output();
    delay_millis(100);
    Str255 command(heap_text_value(door.host_cfg.offhook_command));
    command.push_back('\r');
    send_text(command.view());
    drain_output();
    delay_millis(500);
    drop_dtr();
}

void uart_throttle() {
    if (door.local_connection || !interrupt_driver()) return;
    serial::wait_transmit_at_most(kThrottleDownTo);
    finish_cancel_events();
}

void set_pause_char(std::uint8_t c) {
    serial::set_pause_char(c);
}
