// Code page 437 as the caller's terminal shows it: bytes to UTF-8, for feeding terminal
// emulators and for writing expected screen text in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qtest {

// The Unicode code point of a CP437 byte. Control bytes (below 32, and 127) map to
// themselves so escape sequences and line ends keep working.
std::uint32_t cp437_code_point(std::uint8_t byte);
// A stream of CP437 bytes as UTF-8 (controls kept as they are).
std::string cp437_to_utf8(std::string_view bytes);
// One code point as UTF-8.
std::string utf8_of(std::uint32_t code_point);

}  // namespace qtest
