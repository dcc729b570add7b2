// Prompts, paging and display files.
#pragma once

#include <cstdint>
#include <string_view>

void pause_prompt(std::string_view prompt, std::string_view suffix);
void press_enter();
void ask_yes_no(std::string_view question, bool default_yes);
// True means stop the output; command_line and current_word are put back after the "More:"
// dialogue has used them.
bool check_more();
void delay_prompt();
void display_file(std::string_view name, int mode);
void display_text_file(std::string_view name);
