// The door's check of a set-up (quorval --check CONFIG SYSTEM_DIR): what a call started
// the same way would take from the host files, which line it would use and why, without
// running the call or writing anything anywhere.
#pragma once

#include <string_view>

// After the host files are read: the report on standard output, then exit code 0 (a
// call would start) or 99 (it would not, the reason in the report).
[[noreturn]] void report_check();

// The fatal path in a check: the reason no call would start, then exit code 99; no
// "$door.err", no caller log, nothing to the caller.
[[noreturn]] void check_refused(std::string_view message);
