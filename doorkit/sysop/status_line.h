// The sysop's status line (rows 24 and 25 of the local screen) in its four views, and
// the local-screen-only writers the sysop console uses. The sysop function keys are
// declared in sysop_keys.h (included here for the parts that call read_sysop_key).
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/sysop/sysop_keys.h"

enum class StatusView { normal = 0, help = 1, areas = 2, caller = 3 };

// The kit's version, shown at the end of the first help row.
constexpr std::string_view kit_version = "3.0";

// Draws rows 24 and 25 in the view and puts the cursor back where it was.
void show_status_line(StatusView view);
// True when a redraw in the normal view would change what the sysop sees: another
// view is up, a value it shows has changed, the rows were written over, the clock has
// moved on to a new minute, or (display off) something was written since the screen
// was cleared. The key wait's periodic redraws are left out otherwise.
bool status_line_stale();
// True when the normal view with its clock is shown on a terminal the sysop watches;
// status_clock_behind tells that its minute has passed.
bool status_clock_shown();
bool status_clock_behind();
// Kit start-up: makes room below the call's window and draws the normal view.
void open_status_line();
// Kit exit: gives the rows back and blanks them.
void close_status_line();

// Local screen only, flushed at once; the caller does not see it.
void local_write(std::string_view text);
void local_write_char(char c);
// Moves back to column n on the same row, or writes blanks up to it.
void local_to_column(int n);

// A two-character PCBOARD.SYS switch at offset: "-1" becomes " 0", anything else "-1".
void toggle_host_flag(int offset);
// The PCBOARD.SYS sysop flag: blank when it holds the letter, otherwise the letter.
void toggle_sysop_flag(char letter);
