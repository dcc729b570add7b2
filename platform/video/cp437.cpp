// The CP437 glyph lookup and its reverse.
#include "platform/video/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace video {

namespace {

// (code point, byte) for bytes 0x80..0xFE, sorted by code point, for the reverse lookup.
using Reverse = std::array<std::pair<char32_t, std::uint8_t>, 127>;

Reverse make_reverse() {
    Reverse r{};
    // Stopping before 0xFF keeps b - 0x80 within the array's 127 slots; cp437_from_unicode answers
    // that byte's no-break space before it searches.
    for (int b = 0x80; b < 0xFF; ++b) r[b - 0x80] = {cp437_glyphs[b], static_cast<std::uint8_t>(b)};
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace

char32_t cp437_glyph(std::uint8_t byte) {
    return cp437_glyphs[byte];
}

int cp437_from_unicode(char32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
    if (code_point == 0x00A0) return 0xFF;  // no-break space
    // Built and sorted once, on the first call that gets past the two direct answers above.
    static const Reverse reverse = make_reverse();
    // Pairs compare by code point, then byte, and 0 is below every stored byte, so the search
    // lands on the first pair with this code point. Without one it stops at a larger code point or
    // at the end, hence both tests below.
    auto it = std::lower_bound(reverse.begin(), reverse.end(),
                               std::pair<char32_t, std::uint8_t>{code_point, 0});
    if (it != reverse.end() && it->first == code_point) return it->second;
    return -1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // The three bytes carry 4, 6 and 6 bits: U+2588 becomes 0xE2 0x96 0x88.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace video
