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

namespace {

// Every byte's UTF-8 form as four bytes to store at once: the form, padding, and its
// length in the last byte (the padding and the length are written over by the next
// character, or lie past the returned length).
struct StoreTable {
    std::uint8_t word[256][4];
    StoreTable() {
        const Utf8Table& t = utf8_table();
        for (int b = 0; b < 256; ++b) {
            std::memcpy(word[b], t.bytes[b], 3);
            word[b][3] = t.length[b];
        }
    }
};

// True when none of eight bytes has its top bit set (all ASCII).
bool ascii_word(const std::uint8_t* p, std::uint64_t& w) {
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

// Eight ASCII bytes at a time go as they are; any other byte is one four-byte store
// from the table and an advance by its length, with no branch on what it is. Stores
// stay inside 3n: a word is copied only with eight input bytes left (o <= 3i), a
// four-byte store only with two; the last byte goes as three.
std::size_t utf8_encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    static const StoreTable store;
    std::size_t i = 0, o = 0;
    while (i + 8 < n) {
        std::uint64_t w;
        if (ascii_word(in + i, w)) {
            std::memcpy(out + o, &w, 8);
            i += 8;
            o += 8;
            continue;
        }
        for (const std::size_t end = i + 8; i < end; ++i) {
            const std::uint8_t* form = store.word[in[i]];
            std::memcpy(out + o, form, 4);
            o += form[3];
        }
    }
    const Utf8Table& t = utf8_table();
    for (; i < n; ++i) {
        std::memcpy(out + o, t.bytes[in[i]], 3);
        o += t.length[in[i]];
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
