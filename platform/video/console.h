// The local console as the platform provides it: the text screen, its ANSI driver, the
// key buffer fed from the sysop's terminal, and the presenter when a terminal is there.
// Which terminal: DOOR_CONSOLE=none runs headless; DOOR_CONSOLE=/dev/ttyX uses that
// terminal; otherwise, when the program allows it (the sysop's own session), standard
// input and output when both are terminals and the caller's line is not on them
// (DOOR_COMn=stdio); else headless. Headless, the screen and keys work as usual and
// nothing is shown.
#pragma once

#include <string_view>

#include "platform/video/ansi_driver.h"
#include "platform/video/keyboard.h"

namespace video {

// Opens the console once; later calls do nothing. Registers the end-of-run hook that
// gives the terminal back, the exec handover for the sysop's shell, and the terminal's
// descriptor as a wake descriptor of the idle wait.
void open_console();
// Before open_console: whether the terminal the program was started from may be the
// console (the default). A door whose caller may be on that terminal says no, so that
// no key of the caller's can ever be read as the sysop's.
void allow_standard_io_console(bool allowed);
// Restores the terminal and ends curses mode; safe more than once.
void close_console();
bool console_has_terminal();

// The ANSI driver that renders the DOS standard output on the screen.
AnsiDriver& console_ansi();

// Shows the screen's changes on the terminal. Shows at most every few milliseconds
// unless forced; a change held back shows at the next call, and key polls call it.
void console_present(bool force = false);
void console_beep();

// Key polling: reads what the terminal sent, decodes it, and tells whether a key waits.
// recent_look_will_do: a look at the terminal within the same millisecond may answer.
bool console_key_waiting(bool recent_look_will_do = false);
bool console_peek_key(BiosKey* key);
// Waits for a key (the BIOS read blocks too).
BiosKey console_read_key();

// Keys for tests and the sysop's input file: bytes as a terminal would send them
// (decoded through the same table), or a BIOS pair as is.
void inject_terminal_bytes(std::string_view bytes);
void inject_key(BiosKey key);

}  // namespace video
