// Serial port drivers. The interrupt driver queues output in the engine's transmit ring
// for its handler (an I/O thread) and takes input from the receive ring the handler
// fills; the BIOS driver writes each byte synchronously and moves one received byte per
// poll. door.use_bios_driver picks one for every operation; nothing here touches the
// line while door.local_connection is set. Carrier loss is confirmed after 2 seconds on
// a line that may get it back (a modem's DCD); a pty or socket that hung up, and the
// host's hang-up signal, are final at once.
// The line is handed to outside programs (DSZ) through the exec hand-over.
#include "doorkit/io/serial.h"

#include <cstdio>
#include <string>

#include "doorkit/host/call_end.h"
#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/local_console.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/exec.h"
#include "platform/dos/faults.h"
#include "platform/dos/line_names.h"
#include "platform/dos/system.h"
#include "platform/serial/uart.h"

namespace {

constexpr int kSendHoldAbove = 2700;   // uart_send waits above this many queued bytes
constexpr int kThrottleDownTo = 2400;  // ... until at most this many remain
constexpr std::uint8_t kXoff = 19;
constexpr std::int16_t kClosingWritten = -77;
constexpr int kBiosWaitSliceMillis = 100;
constexpr int kKernelDrainMillis = 10000;
constexpr int kStallSliceMillis = 500;  // how often a stalled output wait checks the limits

struct SerialPort {
    int com_number = 1;  // the n of DOOR_COMn the line came from
    bool hooks_installed = false;
    bool handler_was_running = false;  // stopped for a child's run
    int child_fd = -1;
    char child_env[32] = {};
    int escape_count = 0;  // BIOS local display: length of the ANSI sequence so far
    bool checking_carrier = false;
    bool in_stall_check = false;  // a stalled wait is checking the limits
    bool output_stalled = false;  // a stall ended the call: output no longer waits
    bool bios_waited = false;     // the last BIOS send waited for the line
    bool line_opened = false;     // the line was open at some point of this call
    std::string open_error;       // why open_port could not open it ("" when it could)
    int window_rows = 0;          // the rows a telnet client reported at the start (NAWS)
};
SerialPort port;

bool interrupt_driver() {
    return !door.use_bios_driver;
}

// The caller's Ctrl-K emptied the transmit ring in the handler; the rest of the
// cancel touches the main line's own state, so it is done here, on the main line. True
// when a cancel was finished now.
bool finish_cancel_events() {
    if (!serial::take_cancel_event()) return false;
    door.line_count = line_count_cancelled;
    door.type_ahead = "\r";
    return true;
}

// A wait for the caller to take output (a caller who sent XOFF, or stopped reading,
// holds it) is bounded by the caller's limits: the keyboard time-out counted from the
// last byte the caller took, and the time left. Either ends the call as it does at a
// prompt. True when the wait must end; from then on output no longer waits at all.
// Counted on the door's clock, as the key wait counts the keyboard time-out.
class StallWatch {
  public:
    StallWatch() : since_(seconds_since_midnight()) {}
    void progress() { since_ = seconds_since_midnight(); }
    bool over() {
        if (port.output_stalled) return true;
        if (port.in_stall_check) return true;  // the limit's own message: not waited for
        port.in_stall_check = true;
        bool ending_before = door.exit_pending;
        std::int32_t stalled = seconds_since_midnight() - since_;
        if (stalled < 0) stalled += 24 * 60 * 60;  // past midnight
        std::int32_t timeout = door.host_cfg.keyboard_timeout;
        bool over = false;
        if (timeout > 0 && stalled >= timeout * 60) {
            port.output_stalled = true;
            serial::transmit_clear();
            end_call(CallEnd::keyboard_timeout);
            over = true;
        } else {
            time_limit_check();
            over = (door.exit_pending && !ending_before) || minutes_left() <= 0;
            if (over) port.output_stalled = true;
        }
        port.in_stall_check = false;
        return over;
    }

  private:
    std::int32_t since_;
};

// Waits until at most max_queued bytes are queued (uart_throttle and drain_output), or
// with behind_block wait behind the block the line is taking (a long send's pieces).
// False when it ended without room: carrier gone, or a limit of the caller's reached;
// the queued output is dropped then.
bool wait_for_room(int max_queued, bool behind_block = false) {
    if ((behind_block ? serial::transmit_count_behind_block() : serial::transmit_count()) <=
        max_queued)
        return true;
    if (port.output_stalled || port.in_stall_check) {
        serial::transmit_clear();
        return false;
    }
    StallWatch watch;
    int last_count = serial::transmit_count();
    for (;;) {
        switch (serial::wait_transmit_room(max_queued, kStallSliceMillis, behind_block)) {
            case serial::TransmitWait::room:
                return true;
            case serial::TransmitWait::line_gone:
                return false;
            case serial::TransmitWait::time_over:
                break;
        }
        int count = serial::transmit_count();
        if (count < last_count) watch.progress();
        last_count = count;
        // The held output was dropped for the limit's own message, which stays queued.
        if (watch.over()) return false;
    }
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

// The BIOS send: synchronous, the text's bytes in order, each handed over only once the
// line takes it. The line takes them in as few writes as it can. A caller who stops
// reading holds it only within the caller's limits (StallWatch).
void bios_send(std::string_view text) {
    serial::Line& line = serial::port_line();
    std::string_view left = text;
    StallWatch watch;
    port.bios_waited = false;
    while (!left.empty()) {
        iovec piece{const_cast<char*>(left.data()), left.size()};
        long put = serial::line_write(line, &piece, 1);
        if (put < 0) break;  // the line is gone: the rest goes nowhere
        if (put > 0) {
            left.remove_prefix(static_cast<std::size_t>(put));
            watch.progress();
            continue;
        }
        if (port.output_stalled) break;  // the call ends: what the line does not take now
        port.bios_waited = true;
        serial::wait_line_writable(kBiosWaitSliceMillis);
        if (!serial::line_carrier(line)) break;
        if (watch.over()) break;
    }
    if (!door.local_echo)
        for (char c : text) bios_local_display(c);
}

void uart_send(std::string_view text) {
    if (serial::transmit_count() > kSendHoldAbove) uart_throttle();
    serial::transmit_queue_text(text);
}

// A long text through the interrupt driver: handed to the handler whole, or as much as
// the line takes at once and the rest in pieces that fit the ring. The next one waits
// only for what is queued behind the block the line is taking, so one block is always
// ready behind it. A cancel (the caller's Ctrl-K) or a stall that ended the call drops
// what is not yet queued.
void uart_send_block(std::string_view text) {
    serial::transmit_main_line_sends(true);
    while (!text.empty()) {
        if (serial::transmit_count_behind_block() > kThrottleDownTo &&
            !wait_for_room(kThrottleDownTo, true))
            break;
        if (finish_cancel_events()) break;
        text.remove_prefix(serial::transmit_send(text));
    }
    serial::transmit_main_line_sends(false);
    finish_cancel_events();  // one that came during the send dropped the rest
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
            return key_call_ending;
        }
    }
}

// No busy loop: the wait blocks on the line between polls.
std::uint8_t bios_read_char() {
    while (!char_ready() && carrier_present())
        serial::line_poll_in(serial::port_line(), kBiosWaitSliceMillis);
    std::uint8_t byte = 0;
    if (!serial::receive_take(byte)) return key_call_ending;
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

int com_number_for(std::int16_t com_port) {
    return com_port <= 0 ? 1 : com_port + 1;
}

bool choose_line(int com_number, std::string& value, std::string& why) {
    const std::string var = "DOOR_COM" + std::to_string(com_number);
    value = dos::get_env(var);
    if (!value.empty()) {
        why = var + " names it";
        return true;
    }
    dos::LineKind kind = dos::standard_io_kind();
    if (kind == dos::LineKind::none) {
        why = var + " is not set, and standard input and output are no terminal, socket or pipe";
        return false;
    }
    value = "stdio";
    why = var + " is not set: standard input and output are " + dos::line_kind_name(kind);
    return true;
}

int caller_rows() {
    if (door.local_connection || !serial::port_is_open()) return 0;
    int rows = serial::line_rows(serial::port_line());
    if (rows <= 0) rows = serial::line_window_rows(serial::port_line());
    return rows > 0 ? rows : port.window_rows;
}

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
    port.output_stalled = false;
    port.com_number = com_number_for(door.com_port);
    std::string value, why;
    if (!choose_line(port.com_number, value, why)) {
        port.open_error = "Cannot open COM" + std::to_string(port.com_number) + ": " + why;
        return;
    }
    // The choice is written down, so that a transfer program finds the same line.
    dos::set_env("DOOR_COM" + std::to_string(port.com_number), value);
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
    // A telnet client answers the window-size question at once; its answer is waited for
    // here (half a second at most), before the I/O thread reads the line.
    port.window_rows = serial::line_wait_window_rows(serial::port_line(), 500);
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

// A block made before a cancel was noticed is part of the cancelled output.
void send_text_block(std::string_view text) {
    if (door.local_connection || text.empty()) return;
    if (finish_cancel_events()) return;
    serial::set_pause_char(kXoff);
    if (interrupt_driver()) {
        uart_send_block(text);
    } else {
        bios_send(text);
    }
}

bool output_backlog() {
    if (door.local_connection) return false;
    return interrupt_driver() ? serial::transmit_lagging() : port.bios_waited;
}

void drain_output() {
    if (door.local_connection || !interrupt_driver()) return;
    wait_for_room(0);
    finish_cancel_events();
}

// The caller's Ctrl-K acts where it is received: the Enter it stuffs comes before any
// key received with it, so a cancel just finished makes no key ready this time. The
// keys are counted before the cancel is looked at: the handler takes a read from the
// line whole, so a Ctrl-K that came with the counted keys has set its event by then.
bool char_ready() {
    if (door.local_connection) return false;
    if (!interrupt_driver()) poll_bios_port();
    bool ready = serial::receive_count() > 0;
    if (finish_cancel_events()) return false;
    return ready;
}

std::uint8_t read_char() {
    if (door.local_connection) return key_call_ending;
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
    door.line_count = line_count_cancelled;
    door.type_ahead = "\r";
}

// A line that was never opened has no carrier to lose.
void check_carrier() {
    if (port.checking_carrier || !port.line_opened) return;
    port.checking_carrier = true;
    if (!door.local_connection && !carrier_look(true) && !door.exit_pending &&
        door.exit_stage != kClosingWritten) {
        if (!serial::port_gone_for_good() && !dos::carrier_loss_signalled()) delay_millis(2000);
        if (!carrier_present()) end_call(CallEnd::carrier_lost);
    }
    port.checking_carrier = false;
}

std::int64_t carrier_look_due_millis() {
    constexpr std::int64_t kCarrierLookMillis = 500;
    if (door.local_connection || serial::port_carrier_loss_wakes()) return -1;
    return kCarrierLookMillis;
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
    // The modem's buffer drains at the connect speed; a line already gone has nothing
    // left to drain (and the host's hang-up gives the door only seconds more).
    if (port_speed != connect_speed && carrier_present()) delay_millis(5000);
    drop_dtr();
}

void going_off_hook() {
    if (door.local_connection) return;
    newline();
    console_write("Going Off-Hook ...");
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
    wait_for_room(kThrottleDownTo);
    finish_cancel_events();
}

void set_pause_char(std::uint8_t c) {
    serial::set_pause_char(c);
}
