// The sysop's status line (rows 24 and 25 of the local screen) in its four views, and
// whether a periodic redraw would change it.
#pragma once

#include <cstdint>
#include <string_view>

enum class StatusView { normal = 0, help = 1, areas = 2, caller = 3 };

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
// Milliseconds from now (milliseconds since midnight) to the next minute of the clock
// the sysop watches, or -1 when no clock is shown.
std::int64_t status_clock_due_millis(std::int64_t now);
// True when a terminal shows the local screen and a redraw would change the rows.
bool status_redraw_seen();
// Kit start-up: makes room below the call's window and draws the normal view.
void open_status_line();
// Kit exit: gives the rows back and blanks them.
void close_status_line();
