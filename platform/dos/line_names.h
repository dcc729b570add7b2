// Which file a DOOR_COMn value names, by identity rather than spelling, so that the
// local console can refuse to be the caller's own terminal: `/dev/pts/3`, `fd:0`,
// `stdio`, `/dev/tty` and `/proc/self/fd/1` may all name the same line.
#pragma once

namespace dos {

// True when descriptor fd is the same terminal, socket or pipe as a line that
// DOOR_COM1 or DOOR_COM2 names. A name that cannot be looked at names nothing.
bool fd_is_caller_line(int fd);

// True when the file at path is such a line (for a device the console would open).
bool path_is_caller_line(const char* path);

}  // namespace dos
