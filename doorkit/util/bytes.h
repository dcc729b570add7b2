// Access to the fixed-layout host records (PCBOARD.SYS, USERS): 16-bit little-endian
// two's-complement integers and space-padded text fields without a length byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "doorkit/util/str.h"

inline std::int16_t get_int16(const std::uint8_t* raw, int offset) {
    return static_cast<std::int16_t>(raw[offset] | (raw[offset + 1] << 8));
}
inline void set_int16(std::uint8_t* raw, int offset, std::int16_t value) {
    auto u = static_cast<std::uint16_t>(value);
    raw[offset] = static_cast<std::uint8_t>(u & 0xFF);
    raw[offset + 1] = static_cast<std::uint8_t>(u >> 8);
}
// The width bytes at offset as a text, exactly as stored (padding kept).
inline Str255 get_field(const std::uint8_t* raw, int offset, int width) {
    return Str255(std::string_view(reinterpret_cast<const char*>(raw + offset),
                                   static_cast<std::size_t>(width)));
}
// Stores text at offset, cut or padded with spaces to width.
inline void set_field(std::uint8_t* raw, int offset, int width, std::string_view text) {
    for (int i = 0; i < width; ++i)
        raw[offset + i] = i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[i])
                                                            : static_cast<std::uint8_t>(' ');
}
