// DOS file names as the door maps them onto this machine, so that quorsetup reads and
// writes the very file, and checks the very directories, that the door will open.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// A DOS name (or a path of this machine) as a path here: `\` and `/` separate, a drive
// letter X: is the directory DOOR_DRIVE_X names, a leading separator starts at the root,
// anything else is relative to the current directory. A component that does not exist
// under its own name is matched without regard to case, as the door matches it; a name
// that matches nothing keeps its case. False with a message when the drive is not mapped
// or the name is empty.
bool host_path_of(std::string_view dos_name, std::string& path, std::string& error);

// A department location as the door keeps it: whole, unless it is a DOS-form name (a
// drive letter and a colon), which keeps its first 40 characters.
std::string door_location(std::string_view location);

}  // namespace setup
