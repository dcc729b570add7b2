// The serial engine: the caller's line with its two 3000-byte rings, and the stand-in
// for the UART interrupt handler. The handler is one I/O thread blocked in poll() on
// the line and a wake-up descriptor; it runs the receive step byte by byte (pause
// character with any-byte resume, Ctrl-K cancel at once, 227 never stored, a full ring
// drops on a serial port; on a socket or pipe the line is not read while the ring is
// full, so the kernel keeps what the caller sent) and the transmit step (what the ring holds goes
// out in one write, held back while output is paused or CTS is low). "Interrupts disabled" is one
// mutex, held for exactly the steps that must not be split. Every wait runs on poll() time-outs, so
// faketime scales it, and none outlives the carrier.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial/line.h"

namespace serial {

constexpr int ring_size = 3000;

// A ring of bytes with 1-based input and output indexes that wrap from 3000 to 1.
struct Ring {
    std::uint8_t data[ring_size + 1] = {};
    int in = 1;
    int out = 1;
    int count = 0;
};

// The line the engine serves (one per program).
Line& port_line();
bool port_open(int com_number, std::string* error);
void port_close();  // stops the handler first
bool port_is_open();

// Carrier of the port's line (false when none is open); a line found gone stops
// waking idle waits.
// recent_look_will_do: a look made within the last 20 ms that found the line may answer.
bool port_carrier(bool recent_look_will_do = false);
// True once the line is gone for good: a pty or socket that hung up or closed, a read
// that met end of file or EIO. A modem's DCD that dropped is not this: it may come back.
bool port_gone_for_good();
// DTR on (with RTS) or off. Without modem lines, off ends the connection: the handler
// is stopped first, since the line's descriptors are closed under it.
void port_set_dtr(bool on);
// Waits until the kernel has sent what the door wrote (a real port's output queue),
// while carrier lasts, at most max_millis.
void wait_line_drained(int max_millis);

// Both rings back to empty (indexes to 1, counts to 0).
void reset_rings();

// --- The interrupt handler stand-in ---
void engine_start();
void engine_stop();  // waits for the thread to end; the rings keep their contents
bool engine_running();

// Queues text for the handler to send and wakes it when it sleeps without work
// (uart_poll). The caller keeps the ring from overflowing by waiting first.
void transmit_queue_text(std::string_view text);
// Sends what the transmit ring holds without waiting for a fuller batch (the door is
// about to wait); also run before every idle wait.
void transmit_flush();
// Bytes queued: the ring's and the handed-over blocks' not yet out.
int transmit_count();
// The same, less the first block's (the one the line is taking): what waits behind it.
int transmit_count_behind_block();
// Output lags behind the door: bytes wait in the ring, or a block has been on the line
// for more than 50 ms (a slow line; a fast one takes a block in a few milliseconds).
bool transmit_lagging();
// Empties the transmit ring at once (the uninterruptible part of an output cancel).
void transmit_clear();
// Takes as much of text as can go now and returns how many bytes it took (0 when the
// ring is full). For large output (a displayed file's blocks). A text of 4 KiB or more
// is handed to the running handler whole, as a block: up to two wait (one on the line,
// the next behind it), ahead of the ring, so the handler encodes and writes one while
// the main line makes the next. Otherwise, when nothing is queued and output may flow,
// the main line writes the text to the line itself, the transmit guard keeping the
// handler out, and queues what the line did not take; else it queues what fits, and
// once a few KiB wait it runs the transmit step itself. Once the caller's Ctrl-K has
// come (its event not yet taken), the rest of the text is dropped: all of it counts as
// taken; the Ctrl-K empties the blocks as it empties the ring.
std::size_t transmit_send(std::string_view text);
// While a long send of the main line's runs (on), the main line writes what it queues
// itself and does not wake a sleeping handler for it; at the end (off) the handler is
// woken for what is left.
void transmit_main_line_sends(bool on);
// Waits until at most max_queued bytes are queued. Ends early, emptying the ring, once
// carrier is gone (at once on a pty or socket, after 2 seconds of no DCD on a port):
// returns false then.
bool wait_transmit_at_most(int max_queued);
enum class TransmitWait { room, line_gone, time_over };
// The same wait, given up after max_millis (the ring keeps its bytes then); with
// behind_block, for at most max_queued behind the block the line is taking.
TransmitWait wait_transmit_room(int max_queued, int max_millis, bool behind_block = false);
// Waits up to max_millis until the line can take more output (the BIOS driver's send).
void wait_line_writable(int max_millis);

// Moves every byte the line has now through the receive step (the BIOS driver's poll,
// and the main line's receive step when no handler runs). With bios_rules the bytes
// are stored as they come (except 227); otherwise the handler's rules apply.
void receive_available(bool bios_rules, int max_bytes);
int receive_count();
// Takes the next received byte; false when the ring is empty.
bool receive_take(std::uint8_t& byte);

// A descriptor that is readable while received bytes wait in the ring, or once when
// the line has gone; for dos::idle_wait. -1 while no engine state exists.
int receive_wake_fd();
// True when a carrier loss wakes an idle wait by itself: a hang-up on a pty or socket
// is an event, and on a port with modem lines the running handler watches DCD. False
// for a port with modem lines and no handler (the BIOS driver): the waiter must look.
bool port_carrier_loss_wakes();

void set_pause_char(std::uint8_t c);
void set_ignore_cts(bool ignore);
bool output_paused();
void clear_output_paused();
// True once (then false) after the caller's Ctrl-K emptied the transmit ring in the
// handler: the main line finishes the cancel on its own state.
bool take_cancel_event();

// Test and bench access to the receive step as the handler runs it.
void receive_byte_for_test(std::uint8_t byte);

}  // namespace serial
