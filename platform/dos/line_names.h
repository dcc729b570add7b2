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

// From the start of a call whose line nothing names yet: standard input and output
// count as the caller's line (they become it unless the host files name another), so
// that nothing of the sysop's is put on them in the meantime.
void count_standard_io_as_line(bool on);

// True when descriptor fd is the same terminal, socket or pipe as a line that
// DOOR_COM1 or DOOR_COM2 names (or standard I/O, counted as above). A name that cannot
// be looked at names nothing.
bool fd_is_caller_line(int fd);

// True when the file at path is such a line (for a device the console would open).
bool path_is_caller_line(const char* path);

// What an open descriptor is, as a caller's line goes.
enum class LineKind { none, terminal, socket, pipe };
LineKind descriptor_kind(int fd);
// What standard input and output are together: the kind when both are a terminal, a
// socket or a pipe (a pipe when the two differ in kind), none when either is not one.
LineKind standard_io_kind();
const char* line_kind_name(LineKind kind);  // "a terminal", "a socket", "pipes", "nothing"

}  // namespace dos
