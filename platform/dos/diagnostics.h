// The sysop's diagnostics for a door with no local screen: the lines the screen would
// have shown at start-up and at a fatal end go to standard error instead, where the
// BBS's log or the sysop's terminal catches them. Never onto the caller's line.
#pragma once

#include <string_view>

namespace dos {

// Standard error is open and is not a line DOOR_COMn names.
bool diagnostics_wanted();
// The local screen is drawn on terminal fd (the console says so when it opens one), or
// on none (-1).
void set_screen_terminal(int fd);
// A helper program's own messages may go to standard error: diagnostics_wanted(), and
// standard error is not the terminal the local screen is drawn on.
bool child_errors_wanted();
// Writes text to standard error with the DOS line ends and bells taken out.
void write_diagnostic(std::string_view text);
// Writes text to standard output as it is (the program's --help and --version).
void write_standard_output(std::string_view text);

}  // namespace dos
