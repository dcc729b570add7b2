// Code page 437 as the PC's video adapter draws it: every byte of a screen cell is a
// glyph, the control range included (1 is a smiling face, 0x1B an arrow). The terminal
// presenter shows cells through this table; the key decoder maps typed Unicode back.
#pragma once

#include <cstdint>
#include <string>

namespace video {

// The Unicode code point the PC shows for a cell byte (0 and 255 show as a blank).
char32_t cp437_glyph(std::uint8_t byte);
// The CP437 byte for a code point typed at the terminal, or -1 when the code page has
// none. Printable ASCII maps to itself; the control-range glyphs are not typed keys.
int cp437_from_unicode(char32_t code_point);
// Appends a code point as UTF-8 (what terminals that show these glyphs read).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace video
