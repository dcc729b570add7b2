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

// An output block (a displayed file's lines): while it is open every display() and
// newline() is shown on the local screen and copied to the debug log and the printer as
// always, while the caller's copy is gathered. What newline() and display() check for
// every text (room in the transmit queue, carrier, the local keyboard) is checked once,
// when end_output_block() sends the gathered bytes. Nothing that waits for the caller may
// run inside a block.
void begin_output_block();
void end_output_block();
// Bytes gathered so far in the open block.
std::size_t output_block_size();
// display_line() of a plain text (no byte below 32) in an open block, in one step, when
// only the caller and the local screen take it; false (nothing done) otherwise, and the
// line is to be shown the usual way.
bool display_plain_line(std::string_view text);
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
