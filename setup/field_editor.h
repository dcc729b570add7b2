// The field editor: a text field and an integer field, each drawn as a prompt, the value
// and a fill, and edited in place with the PC's editing keys.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// Mode 1 edits the field, mode 0 only shows it. exit_key receives the key that ended
// the edit (0 in mode 0). A value holds at most max_length characters (the width when
// 0); one longer than the width scrolls inside the field so the cursor stays in view,
// and the field shows its first width characters when it is not being edited.
void edit_text_field(int mode, int column, int row, std::string_view prompt, std::string& value,
                     int width, int& exit_key, int max_length = 0);

// Shows value as decimal text; mode 1 edits it and accepts only a whole number from low
// to high. A refused entry beeps and the old value is put back; a refusal ended by a
// function key returns with the old value.
void edit_int_field(int mode, int column, int row, std::string_view prompt, int& value, int width,
                    int low, int high, int& exit_key);

// Rings the terminal's bell (character 7).
void field_beep();

// True for a whole number (an optional minus sign and at least one digit, nothing else)
// that fits an int.
bool parse_whole_number(std::string_view text, int& number);

}  // namespace setup
