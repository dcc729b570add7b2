// The DOS path mapper: turns the DOS names the door and its configuration use into
// host paths. Both `\` and `/` separate components; `X:` names the directory in
// DOOR_DRIVE_X (a drive with no mapping is "path not found"); a path without a drive is
// relative to the current directory, and one that starts with a separator is rooted at
// the host's root. A component that does not exist under its exact name is matched
// without regard to case, so a file written as ORDER.FRM is found as order.frm; a name
// that matches nothing keeps the case it was given (a created file keeps its case).
// The device names NUL (/dev/null) and LPT1..LPT9 and PRN (the file or device named in
// DOOR_LPTn; absent means no printer) are recognised in any directory and with any
// extension, as DOS does. Names are never cut to 8.3.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

enum class DeviceKind : std::uint8_t { none, null_device, printer };

struct HostPath {
    std::uint16_t error = 0;  // 0, 2 (no printer configured), 3 (path not found) or 206 (too long)
    std::string path;         // the host path; empty when error is set
    DeviceKind device = DeviceKind::none;
    // What the map's own look at the whole path found, when the name is not a link (so
    // it is what stat would give): a caller that wants it is spared a second look.
    bool looked = false;
    struct stat seen {};
};

// Maps a DOS path to the host path it names. Directories that exist are resolved
// case-insensitively; a missing directory on the way gives error 3.
HostPath map_dos_path(std::string_view dos_path);

// The host path a DOS path names, made absolute (from the current directory) when it is
// relative, for a program that may not run where the door does; empty when it maps to
// no file.
std::string absolute_host_path(std::string_view dos_path);

// The DOS form ("C:\DIR\FILE") of a host path that lies under a DOOR_DRIVE_X mapping
// (the deepest mapping wins), else the host path unchanged.
std::string host_to_dos_path(std::string_view host_path);

// Case-insensitive DOS wildcard match of one name: `*` matches any run, `?` one
// character; "*.*" matches every name.
bool dos_name_matches(std::string_view pattern, std::string_view name);

}  // namespace dos
