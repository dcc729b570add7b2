// System services: the clock, the environment, the current directory, and the one
// way the program ends (terminate_program), with its chain of end-of-run hooks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

struct DateTime {
    int year;        // e.g. 2026
    int month;       // 1..12
    int day;         // 1..31
    int hour;        // 0..23
    int minute;      // 0..59
    int second;      // 0..59
    int hundredths;  // 0..99
};

// INT 21h AH=2Ah/2Ch: date and time of day, local time.
DateTime now();
// Tests only: a settable clock. While set, now() returns the set moment plus the real
// time that has passed since the call. Setting it ends an idle wait under way.
void set_test_clock(const DateTime& moment);
void clear_test_clock();
// A calendar moment in milliseconds, counted in UTC as the test clock counts it (so no
// daylight-saving jump touches it).
std::int64_t calendar_millis(const DateTime& moment);

// Milliseconds of a monotonic clock; for waits and time-outs.
std::int64_t monotonic_millis();
// The same clock in microseconds, for the serial engine's short output batching.
std::int64_t monotonic_micros();

// Environment (the value, or empty when undefined).
std::string get_env(std::string_view name);
// Sets a variable for this program and the programs it starts.
void set_env(std::string_view name, std::string_view value);

// A descriptor the host passed by number (a socket, tty or pipe): "" when fd was open
// when the program started, is still that file and is one of those kinds; otherwise
// why not. Descriptors the program opened itself never count as inherited.
std::string inherited_line_problem(int fd);

// The program's file creation mask gains group and other write: nothing the door or a
// program it starts creates can be changed by anyone else on the machine, whatever mask
// the host started it with (a stricter mask is kept).
void keep_new_files_unwritable_by_others();

// INT 21h AH=19h/47h and 0Eh/3Bh: current drive and directory, in DOS form ("C:\DIR")
// when the directory lies under a DOOR_DRIVE_X mapping, else the POSIX path.
std::string current_directory();
// 0 or a DOS error code.
std::uint16_t change_directory(std::string_view dos_path);

// The helper programs installed with the running program (PREFIX/libexec/quorval beside
// PREFIX/bin), as a host path ending in "/"; "" when there is no such directory (a
// program run from its build tree).
std::string installed_helper_directory();

// End-of-run hooks, run in reverse order of installation by terminate_program.
// A hook may itself call terminate_program (the fatal path does); hooks then continue.
using ExitHook = void (*)();
void add_exit_hook(ExitHook hook);

// A run-time failure recorded for the end-of-run hook (code, failure location).
struct RuntimeFailure {
    int code = 0;  // 0: none
    std::uint32_t address = 0;
};
void record_runtime_failure(int code, std::uint32_t address);
RuntimeFailure recorded_runtime_failure();
void clear_runtime_failure();
// Records the failure and ends the program through the hooks (exit code = code).
[[noreturn]] void runtime_error(int code);

// INT 21h AH=4Ch: every end of the program passes here. Runs the end-of-run hooks,
// then leaves with the code. Tests may replace the final step.
[[noreturn]] void terminate_program(int code);
using TerminateInterceptor = void (*)(int code);  // must not return (throw or longjmp)
void set_terminate_interceptor(TerminateInterceptor interceptor);

}  // namespace dos
