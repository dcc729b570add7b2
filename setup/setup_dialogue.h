// quorsetup's dialogue: asks the sysop for the store's settings one field at a time on
// row 23, shows each accepted answer in the summary rows above, and writes the store's
// configuration file.
#pragma once

#include <string>

#include "setup/config_writer.h"

namespace setup {

// Asks every question in order and fills answers (the console must be ready: a real
// terminal, or the test key queue).
void collect_answers(SetupLines& answers);

// The program body: opens the terminal, asks, writes the file. Returns the exit code.
int setup_main();

// The utility directory written into the file: where PKZIP.exe and DSZ.com are found next
// to this program (its own directory or ../tools), else the build's tools directory.
std::string default_utility_dir();

}  // namespace setup
