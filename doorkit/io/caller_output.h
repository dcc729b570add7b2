// Caller output: everything the door shows goes through display(), which sends it to
// the caller, the debug log and the printer, and mirrors it on the local screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/str.h"

void display(std::string_view text);
// display() of what the caller typed (the line editor's echo): while secret_input is
// set, the debug log and printer copies show '*' for each visible character.
void display_typed(std::string_view text);
void display_char(char c);
void newline();
void display_line(std::string_view text);
void beep();
void display_spaces(int count);
void erase_line(int width);
void position_cursor(int column, int row);
void clear_screen();

Str<20> colour_code(int index);
Str<20> colour_red();
Str<20> colour_green();
Str<20> colour_yellow();
Str<20> colour_magenta();
Str<20> colour_cyan();
Str<20> colour_white();
Str<20> colour_plain();

void display_red(std::string_view text);
void display_green(std::string_view text);
void display_yellow(std::string_view text);
void display_magenta(std::string_view text);
void display_cyan(std::string_view text);
void display_white(std::string_view text);
void reset_colour();

void open_debug_log();
void close_debug_log();
