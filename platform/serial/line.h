// The caller's line: the descriptor(s) that DOOR_COMn names, and its modem lines.
//
//   DOOR_COMn=/dev/ttyS0   a tty device: a real serial port or a pty slave
//   DOOR_COMn=stdio        the BBS gave the connection as descriptors 0 and 1
//   DOOR_COMn=fd:N         an inherited socket or tty descriptor
//   DOOR_COMn=tcp:HOST:PORT   a TCP connection the door makes to a listener the BBS
//                             opened for the call (the door's own descriptor)
//
//   DOOR_TELNET=auto|on|off   speak telnet on the line (auto, the default: when the line
//                             is a TCP socket; off for ttys, ptys, pipes, Unix sockets)
//   DOOR_CHARSET=cp437|utf8|auto   what the caller's terminal reads and types (default
//                             cp437); auto asks a telnet caller's terminal (below), and
//                             is cp437 on any other line
//
// With telnet on, the door asks the client for its window size (NAWS) and keeps the
// rows it reports. With DOOR_CHARSET=auto on a telnet line, open_line finds out whether
// the caller's terminal is UTF-8: it asks for the cursor position, draws one two-byte
// UTF-8 character, asks again and compares the columns, then erases what it drew; a
// terminal that has not answered within 500 ms is taken as CP437. Keys the caller types
// meanwhile are kept for line_read.
//
// With telnet on, line_read undoes the caller's telnet and answers its negotiation, and
// line_write doubles every 0xFF; with utf8, line_write sends the upper half of CP437 as
// UTF-8 and line_read turns the caller's UTF-8 back into CP437 (telnet.h, charset.h).
// A child program that takes the line over (a file transfer) gets a socket pair that
// the line relays, escaping 0xFF on the way out and undoing telnet on the way in; its
// bytes stay binary (no character set translation).
//
// A tty is put in raw mode (speed and character format left as the host set them) and
// restored at close; a TCP connection sends every write at once (TCP_NODELAY, the door
// gathers its own output) and gets its setting back at close. Carrier is DCD on a port with modem
// lines; on a pty, socket or pipe it is "the other side is still there": a hang-up, end of file,
// EIO or EPIPE means it is gone for good. Every descriptor is non-blocking and close-on-exec while
// the door holds it, so no child keeps the line alive behind the door's back.
#pragma once

#include <sys/uio.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial/charset.h"

namespace serial {

struct LineCodec;  // the telnet and character set state of a line (line.cpp)

struct Line {
    int in_fd = -1;
    int out_fd = -1;
    bool owned = false;  // the door opened it by path and closes it at the end
    bool is_socket = false;
    bool holds_back = false;   // a socket or pipe: the kernel keeps what is not read yet
    bool modem_lines = false;  // TIOCMGET works: DCD, CTS and DTR are real wires
    bool tty_saved = false;    // saved_tty holds the modes to restore
    termios saved_tty{};
    int saved_in_flags = -1;  // file status flags before the door set O_NONBLOCK
    int saved_out_flags = -1;
    bool saved_in_cloexec = false;
    bool saved_out_cloexec = false;
    int saved_nodelay = -1;  // TCP_NODELAY before the door set it (-1: not a TCP line)
    bool dropped = false;    // DTR dropped on a line without modem lines: closed
    std::atomic<bool> hung{false};
    std::string name;  // the DOOR_COMn value, for messages
    bool telnet = false;
    Charset charset = Charset::cp437;
    bool charset_auto = false;    // DOOR_CHARSET=auto: charset is what the probe found
    bool charset_probed = false;  // the probe ran (a telnet line); else auto is cp437
    LineCodec* codec = nullptr;   // while telnet or utf8 is on; owned, freed at close
};

// Opens the line DOOR_COM<com_number> names (com_number 1 for COM1). False with a
// reason for the sysop when the variable is missing or the line cannot be used (a
// listening socket is a BBS set-up mistake, never a call), or when
// DOOR_TELNET or DOOR_CHARSET holds a value it does not know. With telnet on, the door's
// opening requests (IAC WILL ECHO, IAC WILL SGA) are sent here.
bool open_line(Line& line, int com_number, std::string* error);
// The caller's screen rows as its telnet client reported them (NAWS), 0 when it has
// not (not telnet, refused, not yet answered, or reported as unknown). Safe from any
// thread.
int line_window_rows(Line& line);
// Waits up to max_millis (500 at most) for the telnet client's answer to the window
// size question (no wait when it has answered, or the line has no telnet); keys read
// meanwhile are kept for line_read. The rows then, as line_window_rows. Before the I/O
// thread runs (its start takes the kept keys into the receive ring).
int line_wait_window_rows(Line& line, int max_millis);
// Bytes read from the caller before the I/O thread ran (during the probe or the wait
// above) that line_read has still to hand out.
std::size_t line_held_count(Line& line);
// Restores the tty modes and descriptor flags, closes what the door opened.
void close_line(Line& line);
bool line_is_open(const Line& line);

// Non-blocking read: bytes read (after telnet and the character set are undone), 0 when
// nothing is there now (or only negotiation was), -1 when the line is gone (end of
// file, EIO, reset; marks it hung).
long line_read(Line& line, std::uint8_t* buf, std::size_t n);
// Non-blocking write of pieces in one call: how many of the given bytes went out (0 when
// the line cannot take more now), -1 when the line is gone (marks it hung). With telnet
// or utf8 a byte counts once all of its encoded form is out; a write that ends inside
// one leaves it uncounted and the next call sends only the rest of it.
long line_write(Line& line, const iovec* pieces, int count);
// Writes one byte, waiting until the line takes it or is gone (the BIOS send).
bool line_write_byte(Line& line, std::uint8_t byte);
// Text put into the line's form ahead of its write, so that the thread that writes only
// writes: line_encode fills out (room for line_encoded_room(n) bytes: three a byte in
// UTF-8, two with telnet's doubling) with what line_write would
// send for the n bytes and returns its length; line_write_encoded writes such bytes, after
// what the codec owes (the rest of a byte the last write cut, telnet answers), and
// returns how many of the given bytes went out (-1 when the line is gone). Only for a
// line with a codec (line_has_codec).
bool line_has_codec(const Line& line);
std::size_t line_encoded_room(const Line& line, std::size_t n);
std::size_t line_encode(const Line& line, const std::uint8_t* in, std::size_t n, std::uint8_t* out);
long line_write_encoded(Line& line, const std::uint8_t* bytes, std::size_t n);

// Carrier: DCD with modem lines, else the line is open and not hung up. Looks at the
// descriptor without reading from it.
bool line_carrier(Line& line);
// Clear to send: CTS with modem lines, else always.
bool line_cts(Line& line);
// Raise or drop DTR (and RTS with it on raise). Without modem lines dropping means
// ending the connection: a socket is shut down, and the door's copies are closed.
void line_set_dtr(Line& line, bool on);
// Bytes written but still in the kernel's output queue (0 when unknown).
int line_output_queued(Line& line);
// Waits up to timeout_ms for events on the receiving descriptor; revents or 0.
short line_poll_in(Line& line, int timeout_ms);
// The caller's screen rows as the line knows them: the window size of a terminal line
// that has been given one; 0 when the line tells nothing.
int line_rows(const Line& line);

// What a DOOR_COMn value would be as the line, looked at without opening it or sending
// anything (for the door's check of a set-up): its kind, and whether telnet and which
// character set the door would use, each with its reason.
struct LinePreview {
    std::string kind;
    bool telnet = false;
    std::string telnet_why;
    Charset charset = Charset::cp437;
    std::string charset_why;
    int rows = 0;  // as line_rows would find them; 0 when unknown
};
// False with the reason when the value cannot be the line.
bool preview_line(const std::string& value, LinePreview& out, std::string* error);

// The hand-over to a child program: the descriptor the child inherits (blocking, not
// close-on-exec), or -1; and taking the line back afterwards. With telnet on it is one
// end of a socket pair relayed to the line by a thread until the line is taken back.
int line_release_for_child(Line& line);
void line_reclaim_from_child(Line& line);

}  // namespace serial
