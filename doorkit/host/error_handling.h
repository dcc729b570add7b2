// The kit's single fatal path and the ways into it.
#pragma once

#include <string_view>

[[noreturn]] void fatal_error(std::string_view message);
[[noreturn]] void error_exit(std::string_view message);
[[noreturn]] void cant_open_exit();

// Installs the Ctrl-C/Ctrl-Break handling and the run-time failure hook (door_startup).
void install_error_handling();
// The end-of-run hook: turns a recorded run-time failure into fatal_error.
void runtime_error_exit();
