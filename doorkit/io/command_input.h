// Command input: the key wait (the door's single waiting point), the line editor and
// the command words.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/str.h"

std::uint8_t get_key();
void keyboard_time_expired();
// "Warning: Automatic disconnect in (N) minutes!", shown when the time left runs short.
void warn_auto_disconnect(std::int16_t minutes);
void line_input(Str255& buffer, int max_length);
void simple_input(Str255& buffer, int max_length);
void get_command(int prompt_length);
void read_command();
void show_prompt(std::string_view prompt, std::string_view suffix);
void prompt_command(std::string_view prompt, std::string_view suffix);
void prompt_or_none(std::string_view prompt, std::string_view suffix);
Str<128> take_word(Str255& text);
void next_word();
void force_enter();
