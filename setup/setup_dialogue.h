// quorsetup's dialogue: asks the sysop for the store's settings one field at a time on
// row 23, shows each accepted answer in the summary rows above, offers to create the
// departments' missing directories, and writes the store's configuration file.
#pragma once

#include <string>
#include <vector>

#include "setup/config_reader.h"
#include "setup/config_writer.h"
#include "setup/department_dirs.h"

namespace setup {

struct Dialogue {
    std::string file_name_default = "QUORVAL.CNF";
    // The file the first answer names, when it exists and the door can read it: its
    // values are the defaults of every later question.
    ExistingConfig existing;
    // Why an existing file could not be read, in the door's words (empty when it was
    // read or did not exist); the built-in defaults were offered instead.
    std::string read_message;
};

// Asks every question in order and fills answers (the console must be ready: a real
// terminal, or the test key queue).
void collect_answers(SetupLines& answers, Dialogue& dialogue);
void collect_answers(SetupLines& answers);

// Asks, for each department whose directory does not exist, whether to create it with
// skeleton display files; returns those the sysop said yes to. notes receives the
// locations that cannot be checked.
std::vector<DepartmentDir> offer_department_dirs(const SetupLines& answers,
                                                 std::vector<std::string>& notes);

// The program body: `quorsetup [FILE]`. Opens the terminal, asks, writes the file,
// creates the directories asked for. Returns the exit code.
int setup_main(int argc, char** argv);

// The utility directory written into a new file: where the helper programs are
// installed beside this program (<its directory>/../libexec/quorval), else the
// installation's directory compiled in.
std::string default_utility_dir();

}  // namespace setup
