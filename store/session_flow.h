// The store's main sequence: the title, help, main menu and closing screens, the
// dispatch of main-menu commands and the ANSI question.
#pragma once

#include <string_view>

[[noreturn]] void store_main();

// Empties the store's texts and numbers before the configuration is loaded.
void reset_store_state();

void show_title_screen();
void show_help();
void show_main_menu();
void show_closing_screen();

// One main-menu word, as the table of commands gives it; false for "6" or an empty
// word, which end the processing of the typed line.
bool run_main_menu_word(std::string_view word);
// The ANSI graphics question; false when the caller declined.
bool ask_ansi_graphics();
