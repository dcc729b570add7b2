// The sysop's status line (rows 24 and 25) and the sysop function keys.
#pragma once

#include <cstdint>
#include <string_view>

enum class StatusView { normal = 0, help = 1, areas = 2, caller = 3 };

void show_status_line(StatusView view);
void open_status_line();
void close_status_line();
void read_sysop_key();
void dispatch_sysop_key(std::uint8_t scan_code);
void local_write(std::string_view text);
void local_write_char(char c);
void local_to_column(int n);
void toggle_host_flag(int offset);
void toggle_sysop_flag(char letter);
