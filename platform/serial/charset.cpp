// UTF-8 to and from code page 437 for the caller's line.
#include "platform/serial/charset.h"

#include <cstring>
#include <string>

#include "platform/video/cp437.h"

namespace serial {
namespace {

constexpr std::uint8_t kUnknown = '?';

Utf8Table make_table() {
    Utf8Table t{};
    for (int b = 0; b < 256; ++b) {
        char32_t cp =
            b < 0x80 ? static_cast<char32_t>(b) : video::cp437_glyph(static_cast<std::uint8_t>(b));
        if (b == 0xFF) cp = 0x00A0;
        std::string utf8;
        video::append_utf8(utf8, cp);
        for (std::size_t i = 0; i < utf8.size(); ++i)
            t.bytes[b][i] = static_cast<std::uint8_t>(utf8[i]);
        t.length[b] = static_cast<std::uint8_t>(utf8.size());
    }
    return t;
}

// The key a finished character gives: a byte of the upper half, or "?".
std::uint8_t key_of(char32_t cp) {
    int b = video::cp437_from_unicode(cp);
    return b >= 0x80 ? static_cast<std::uint8_t>(b) : kUnknown;
}

}  // namespace

const Utf8Table& utf8_table() {
    static const Utf8Table table = make_table();
    return table;
}

std::size_t utf8_encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    const Utf8Table& t = utf8_table();
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        if (b < 0x80) {
            out[o++] = b;
            continue;
        }
        // Every upper-half glyph has two or three bytes; three are copied, the length
        // says how many count.
        std::memcpy(out + o, t.bytes[b], 3);
        o += t.length[b];
    }
    return o;
}

std::size_t utf8_decode(Utf8Decoder& d, std::uint8_t* buf, std::size_t n) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = buf[i];
        if (d.need > 0) {
            if ((b & 0xC0) == 0x80) {
                d.code_point = (d.code_point << 6) | (b & 0x3F);
                if (--d.need == 0) {
                    const char32_t cp = d.code_point;
                    const bool valid =
                        cp >= d.min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
                    buf[out++] = valid ? key_of(cp) : kUnknown;
                }
                continue;
            }
            // The sequence broke off: it is dropped (so the output never outgrows the
            // input, the decoding being in place), and this byte starts afresh.
            d.need = 0;
        }
        if (b < 0x80) {
            buf[out++] = b;
        } else if ((b & 0xE0) == 0xC0) {
            d = Utf8Decoder{static_cast<char32_t>(b & 0x1F), 1, 0x80};
        } else if ((b & 0xF0) == 0xE0) {
            d = Utf8Decoder{static_cast<char32_t>(b & 0x0F), 2, 0x800};
        } else if ((b & 0xF8) == 0xF0) {
            d = Utf8Decoder{static_cast<char32_t>(b & 0x07), 3, 0x10000};
        } else {
            buf[out++] = kUnknown;  // a stray continuation byte or an invalid lead
        }
    }
    return out;
}

}  // namespace serial
