// The departments' directories: which ones do not exist yet, and making one with a
// skeleton of the four display files the store shows from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup/config_writer.h"

namespace setup {

struct DepartmentDir {
    int number = 0;        // 1-based
    std::string name;      // the department's name
    std::string location;  // as the door takes it (its first 40 characters)
    std::string path;      // the directory here
};

// The display files of a department, in the order the store first shows them.
inline constexpr const char* skeleton_files[] = {"dept.scr", "describ.lst", "prices.lst",
                                                 "howto.lst"};

// The departments of the answers whose directory does not exist, in order. A location
// that cannot be checked (an unmapped drive, a file where the directory should be) adds
// a line to notes instead; an empty location is skipped.
std::vector<DepartmentDir> missing_department_dirs(const SetupLines& answers,
                                                   std::vector<std::string>& notes);

// What a skeleton display file says: what the store shows it for and what to put in it.
std::string skeleton_text(std::string_view file, std::string_view department_name);

// Makes the directory (with any missing parents) and its four skeleton files. report
// says what was created, or why it could not be.
bool create_department_dir(const DepartmentDir& dir, std::string& report);

}  // namespace setup
