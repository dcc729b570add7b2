// UTF-8 to and from code page 437 for the caller's line.
#include "platform/serial/charset.h"

#include <bit>
#include <cstring>

#include "platform/video/cp437.h"

namespace serial {
namespace {

constexpr std::uint8_t kUnknown = '?';

// The key a finished character gives: a byte of the upper half, or "?".
std::uint8_t key_of(char32_t cp) {
    int b = video::cp437_from_unicode(cp);
    return b >= 0x80 ? static_cast<std::uint8_t>(b) : kUnknown;
}

// A byte's UTF-8 form as the line sends it (0xFF is the no-break space), as the bytes of
// a little-endian word, and its length: the one rule both tables below are made from,
// at compile time.
struct Form {
    std::uint64_t word;
    int length;
};

constexpr Form form_of(int b) {
    const char32_t cp = b < 0x80    ? static_cast<char32_t>(b)
                        : b == 0xFF ? 0xA0
                                    : video::cp437_glyphs[b];
    if (cp < 0x80) return Form{cp, 1};
    if (cp < 0x800) return Form{(0xC0 | (cp >> 6)) | (0x80 | (cp & 0x3F)) << 8, 2};
    return Form{(0xE0 | (cp >> 12)) | (0x80 | ((cp >> 6) & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16,
                3};
}

struct Forms {
    Form of[256];
};

constexpr Forms make_forms() {
    Forms f{};
    for (int b = 0; b < 256; ++b) f.of[b] = form_of(b);
    return f;
}

constexpr Forms forms = make_forms();

constexpr Utf8Table make_utf8_table() {
    Utf8Table t{};
    for (int b = 0; b < 256; ++b) {
        t.length[b] = static_cast<std::uint8_t>(forms.of[b].length);
        for (int i = 0; i < 3; ++i)
            t.bytes[b][i] = static_cast<std::uint8_t>(forms.of[b].word >> (8 * i));
    }
    return t;
}

constexpr Utf8Table utf8_forms = make_utf8_table();

// Every pair of bytes' UTF-8 form as one eight-byte store: the two forms one after the
// other (at most six bytes), and their joint length in the last byte. Made at compile
// time, the 512 KiB are read-only pages of the program file, shared by every door the
// system runs and read in only where a caller's text touches them.
struct PairTable {
    std::uint64_t word[65536];
};

constexpr std::uint64_t in_memory_order(std::uint64_t little) {
    if constexpr (std::endian::native == std::endian::little) return little;
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped = swapped << 8 | ((little >> (8 * i)) & 0xFF);
    return swapped;
}

constexpr PairTable make_pair_table() {
    PairTable t{};
    for (int pair = 0; pair < 65536; ++pair) {
        const Form& a = forms.of[pair >> 8];
        const Form& b = forms.of[pair & 0xFF];
        t.word[pair] = in_memory_order(a.word | b.word << (8 * a.length) |
                                       static_cast<std::uint64_t>(a.length + b.length) << 56);
    }
    return t;
}

constexpr PairTable pair_table = make_pair_table();

// True when none of eight bytes has its top bit set (all ASCII).
bool ascii_word(const std::uint8_t* p, std::uint64_t& w) {
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

const Utf8Table& utf8_table() {
    return utf8_forms;
}

// Eight ASCII bytes at a time go as they are; any other word goes as four pairs, each one
// eight-byte store from the pair table and an advance by its length, with no branch on
// what the bytes are. Stores stay inside 3n: a word is taken only with more than eight
// input bytes left, so a store starts at most 3(n - 3) bytes in; the last bytes go one
// by one, as three.
std::size_t utf8_encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0, o = 0;
    while (i + 8 < n) {
        std::uint64_t w;
        if (ascii_word(in + i, w)) {
            std::memcpy(out + o, &w, 8);
            i += 8;
            o += 8;
            continue;
        }
        for (const std::size_t end = i + 8; i < end; i += 2) {
            const std::uint64_t form = pair_table.word[in[i] << 8 | in[i + 1]];
            std::memcpy(out + o, &form, 8);
            o += std::endian::native == std::endian::little ? form >> 56 : form & 0xFF;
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
