// Serial port drivers: the interrupt driver (an I/O thread stands in for the UART
// interrupt, two 3000-byte rings) and the BIOS driver (synchronous bytes), behind one
// set of operations chosen by door.use_bios_driver. Nothing touches the line while
// door.local_connection is set.
#pragma once

#include <cstdint>
#include <string_view>

// Clears both queues (program initialisation, before door_startup).
void init_serial_queues();

void open_port();
void close_port();
// Why open_port could not open the caller's line; empty when it could (or was not asked).
std::string_view port_open_error();

// Where the caller's line for COM<com_number> (1 or 2) is: what DOOR_COMn names, else
// standard input and output when they are a terminal, a socket or a pipe (the way every
// BBS of today hands a door its caller). value is the DOOR_COMn value the line is opened
// from and why says how it was chosen; false, with the set-up error in why, when
// neither gives a line.
bool choose_line(int com_number, std::string& value, std::string& why);
// DOOR_COMn for the host's port number (door.com_port): 0 (and -1, none) is COM1.
int com_number_for(std::int16_t com_port);
// The caller's screen rows as the open line knows them (a pty's window size, or the rows a
// telnet client reported); 0 when it tells nothing.
int caller_rows();
void send_text(std::string_view text);
// send_text of a text of any length (an output block of the caller output).
void send_text_block(std::string_view text);
// True when the line is slower than the door: output still waits in the transmit queue,
// or the last BIOS send had to wait for the line. Output blocks then stay small, so the
// checks between lines keep their pace on a slow line.
bool output_backlog();
void drain_output();
bool char_ready();
std::uint8_t read_char();
bool carrier_present();
void raise_dtr();
void drop_dtr();
void cancel_output();
void check_carrier();
// Milliseconds to the next look at carrier that nothing else would wake the door for (a
// line whose loss of carrier wakes no wait), or -1 when a loss wakes the door itself.
std::int64_t carrier_look_due_millis();
void hang_up();
void going_off_hook();
void uart_throttle();
// Sets the received byte that pauses output (19 while sending, 255 = none).
void set_pause_char(std::uint8_t c);
