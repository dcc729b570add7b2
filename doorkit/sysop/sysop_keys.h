// The sysop function keys: the extended keys of the local keyboard and what each does.
#pragma once

#include <cstdint>

// Reads the scan code that follows a 0 from the local keyboard and acts on it.
void read_sysop_key();
// Performs the key's action, then redraws the status line in the view the key selects.
// Keys without an action only redraw it.
void dispatch_sysop_key(std::uint8_t scan_code);

// A two-character PCBOARD.SYS switch at offset: "-1" becomes " 0", anything else "-1".
void toggle_host_flag(int offset);
// The PCBOARD.SYS sysop flag: blank when it holds the letter, otherwise the letter.
void toggle_sysop_flag(char letter);
