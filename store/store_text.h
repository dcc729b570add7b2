// What every part of the store shares: the session's navigation state, and the text
// operations every store screen uses to centre, upper-case and colour its lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/util/str.h"

struct StoreSession {
    std::int16_t current_department = 0;  // 1..department_count once chosen
    bool quit_requested = false;          // Q: leave the main menu, or the store at the top
    bool selection_invalid = false;       // the typed department number was out of range
};

extern StoreSession store_session;

// Cuts text to width, then puts floor((width - length) / 2) spaces in front.
template <std::size_t N>
void centre_text(Str<N>& text, int width) {
    text.truncate(static_cast<std::size_t>(width));
    int pad = (width - static_cast<int>(text.size())) / 2;
    if (pad > 0) text.insert(0, std::string(static_cast<std::size_t>(pad), ' '));
}
// The text centred in width, as a new text.
Str255 centred(std::string_view text, int width);

// The first 40 characters of text with a-z turned into A-Z.
Str<40> upper_case_40(std::string_view text);
// One screen line: the colour code, then the text, sent with display_line.
void coloured_line(const Str<20>& colour, std::string_view text);
