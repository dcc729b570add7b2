// Which file a DOOR_COMn value names, by identity rather than spelling, so that the
// local console can refuse to be the caller's own terminal: `/dev/pts/3`, `fd:0`,
// `stdio`, `/dev/tty` and `/proc/self/fd/1` may all name the same line.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// Looks at every DOOR_COMn=fd:N as the door starts, so that no descriptor the door
// creates later can pass for the line: N must have been open when the program started
// (the same file still) and be a terminal, a socket or a pipe.
void vet_line_descriptors();
// Why DOOR_COM<com_number> cannot be the line, as the vetting found it; "" when it
// named no descriptor, named a usable one, or the vetting did not run.
std::string line_descriptor_problem(int com_number);

// The N of "fd:N": one to nine digits.
bool parse_descriptor_number(std::string_view text, int& fd);

// True when descriptor fd is the same terminal, socket or pipe as a line that
// DOOR_COM1 or DOOR_COM2 names. A name that cannot be looked at names nothing.
bool fd_is_caller_line(int fd);

// True when the file at path is such a line (for a device the console would open).
bool path_is_caller_line(const char* path);

}  // namespace dos
