// The department menu (the store's top menu, a framed two-column list) and the three
// browsing items that show a department's text files.
#pragma once

#include <string_view>

#include "doorkit/util/str.h"

// Draws the menu, reads the answer, sets current_department, quit_requested and
// selection_invalid. With one department it selects it without asking.
void department_menu();

void show_descriptions();
void show_prices();
void show_how_to_order();

// The three frame bands above the menu (code page 437 shades, 78 characters each).
Str<78> frame_band(int n);
// The text of one department row: departments d and d + 1 (colour codes included).
Str255 department_row(int d);
