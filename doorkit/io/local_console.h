// The local console: the sysop's 80x25 screen and keyboard through the BIOS stand-ins,
// a scrolling window above the status rows, and the local output routes. Which to use:
//   display (caller_output.h)  everything the caller should see; mirrored here by itself
//   console_write              sysop-only text at the cursor (hints, prompts, DOS errors)
//   local_to_column            sysop-only blanks or a step back to a column of the row
//   dos_stdout_write           the caller's bytes with their ANSI codes, as DOS would
//                              render them (display's own mirror; nobody else needs it)
//   console_copy               standard error only, for a line the screen shows otherwise
#pragma once

#include <cstdint>
#include <string_view>

// Program initialisation: binds the standard text output to the BIOS writer and opens
// the terminal presenter when a terminal is attached.
void init_local_console();
// Releases the terminal (restores its modes); safe to call more than once.
void shutdown_local_console();

// recent_look_will_do: the display's poll, which may take a look made a moment ago.
bool local_key_waiting(bool recent_look_will_do = false);
std::uint8_t read_local_key();
void local_goto(int column, int row);  // 1-based
int local_column();
int local_row();
void full_window();
void set_window_bottom(int row);
int window_bottom();  // the window's last row, 1-based
void local_clear_screen();
void local_clear_to_eol();
void attribute_normal();
void attribute_reverse();
void attribute_blink();
void scroll_window();

// console_writer: draws at the cursor with the current attribute, scrolls the window.
void console_write(std::string_view text);
// Moves back to column n on the same row, or writes blanks up to it.
void local_to_column(int n);
// Whether a terminal shows the local screen (false: headless, no one sees it).
bool local_screen_shown();
// While on and no terminal shows the local screen, what console_write draws is also
// written to standard error (unless that is the caller's line): start-up and the
// fatal path turn it on, so a headless door's set-up errors are never silent.
void set_console_copy(bool on);
// Standard error only, under the same rule: a line the local screen shows by another
// route (the fatal message, which is displayed).
void console_copy(std::string_view text);
// The DOS standard output: an ANSI console driver renders it on the local screen.
void dos_stdout_write(std::string_view text);
void dos_stdout_flush();

// Types bytes at the local keyboard as the sysop's terminal would send them (decoded
// through the same key table, so "\x1bOP" is F1): the sysop's input file and tests.
void push_local_keys(std::string_view bytes);
