// The host's caller log, the printer, and the file copy used for the event batch file.
#pragma once

#include <cstdint>
#include <string_view>

void log_line(std::string_view text);
// The fatal path logs its message best-effort: from then on a failed log write no
// longer starts the run-time error path.
void stop_checking_log_writes();
void show_and_log(std::string_view text, bool display);
void print_text(std::string_view text);
void copy_file(std::string_view source, std::string_view target);
std::int16_t rename_or_copy(std::string_view source, std::string_view target);
