// The text operations every store screen uses (declared in store_text.h):
// kept in a unit of their own so the configuration reader and the menus need nothing
// else of the main sequence.
#include "store/store_text.h"

#include "doorkit/io/caller_output.h"
#include "doorkit/util/text_helpers.h"

Str255 centred(std::string_view text, int width) {
    Str255 s(text);
    centre_text(s, width);
    return s;
}

Str<40> upper_case_40(std::string_view text) {
    Str<40> s(text);
    upper_case(s);
    return s;
}

void coloured_line(const Str<20>& colour, std::string_view text) {
    Str255 line(colour);
    line.append(text);
    display_line(line.view());
}
