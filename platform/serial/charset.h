// The caller's character set: code page 437 as the door's bytes are, or UTF-8 for a
// caller whose terminal expects it. Pure codecs over byte buffers, applied by the line.
//
// To a UTF-8 caller, 0x00-0x7F pass unchanged (control codes and ANSI sequences stay
// what they are) and 0x80-0xFF are sent as the UTF-8 of their CP437 glyph from the
// local screen's glyph table (0xFF, a no-break space on the PC, is sent as U+00A0),
// through a table of every byte's form and, for speed, a compile-time table of every
// pair's. From the caller, a UTF-8 character becomes its CP437 byte
// in 0x80-0xFE (U+00A0 gives 0xFF); one outside the code page, a glyph of the control
// range, a stray or overlong byte becomes "?" (a sequence cut short by the next
// character is dropped). A character split across reads is carried
// over in the decoder and still makes one key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace serial {

enum class Charset : std::uint8_t { cp437, utf8 };

// The UTF-8 form of every byte: length (1 to 3) and the bytes.
struct Utf8Table {
    std::uint8_t length[256];
    std::uint8_t bytes[256][3];
};
const Utf8Table& utf8_table();

// Encodes n CP437 bytes as UTF-8 into out (which holds at least 3n); returns the length.
std::size_t utf8_encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

struct Utf8Decoder {
    char32_t code_point = 0;
    std::uint8_t need = 0;  // continuation bytes still to come
    char32_t min = 0;       // the smallest code point this length may carry (no overlongs)
};

// Decodes n received bytes in place into CP437; returns how many remain at buf's start.
std::size_t utf8_decode(Utf8Decoder& decoder, std::uint8_t* buf, std::size_t n);

}  // namespace serial
