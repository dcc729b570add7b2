// Lays the dialogue's answers out as the store's configuration file, line by line in the
// order the door reads them, and writes it as a DOS text file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The dialogue's answers, numbered 1 to 50 in the order they are asked (entry 1 is the
// file's own name, entry 2 the driver name, ...); line_index is the last entry filled.
struct SetupLines {
    static constexpr int capacity = 50;
    std::string lines[capacity + 1];  // [0] unused
    int line_index = 0;
};
extern SetupLines setup_lines;

// Empties every entry.
void clear_setup_lines(SetupLines& answers);
// Stores the next answer (cut to 255 characters); false when the table is full.
bool add_setup_line(SetupLines& answers, std::string_view text);

// The lines of the configuration file: the answers without the file's own name, with the
// order note, the utility directory, the remit-to address and the card line that the
// door expects after the address questions.
std::vector<std::string> config_file_lines(const SetupLines& answers, std::string_view utility_dir);

// A DOS file name as a path here: backslashes become slashes and a drive letter X: is
// the directory DOOR_DRIVE_X names. False with a message when the drive is not mapped.
bool host_path_of(std::string_view dos_name, std::string& path, std::string& error);

// Creates (or overwrites) the file with CR LF after every line. False with a message
// for the sysop when it cannot be created or written.
bool write_config_file(std::string_view dos_name, const std::vector<std::string>& lines,
                       std::string& error);

}  // namespace setup
