// DOS file names as the outside-program stand-ins see them on the command line the door
// builds: both '\' and '/' separate, a drive letter X: is the directory DOOR_DRIVE_X
// names, and a name that does not exist exactly is matched without regard to case (the
// door writes ORDER.FRM, a sysop may keep prices.lst as PRICES.LST).
#pragma once

#include <string>
#include <string_view>

namespace tools {

// The host path for dos_name. Components that exist under another case take the case
// found on disk; the rest keep the case given (so a file created there keeps it).
// False with a message when the drive letter is not mapped or the name is empty.
bool resolve_dos_path(std::string_view dos_name, std::string& host, std::string& error);

// The last component of a host path.
std::string bare_name(std::string_view host_path);
// The directory part of a host path ("." when there is none).
std::string directory_of(std::string_view host_path);

}  // namespace tools
