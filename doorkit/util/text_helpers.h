// Text, number and date helpers shared by the whole door, with the exact widths and
// rules the store's screens and the host's files depend on; and the idle waits.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/path_text.h"
#include "doorkit/util/str.h"

using Real = double;  // the kit's real type: prices and host byte counts

// Numbers and texts.
Str<8> int_to_text(std::int16_t value);
Str<8> long_to_text(std::int32_t value);
Str<20> real_to_text(Real value, int width, int decimals);
Real text_to_real(std::string_view text);
std::int32_t digits_to_long(std::string_view text);
std::int16_t text_to_int(std::string_view text);
std::uint16_t text_to_word(std::string_view text);
Str<8> hex_word(std::uint32_t value);
Str<2> two_digits(int n);
int char_pos(char c, std::string_view text);  // 1-based; 0 when absent
bool test_bits(std::uint8_t a, std::uint8_t b);
void set_bits(std::uint8_t& flags, std::uint8_t mask, bool on);
Real mbf_to_real(const std::uint8_t bytes[8]);
std::int32_t mbf_to_long(const std::uint8_t bytes[8]);
Str<8> kilobytes_text(const std::uint8_t bytes[8]);

// Texts.
template <std::size_t N>
void upper_case(Str<N>& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
}
template <std::size_t N>
void trim_right(Str<N>& text) {
    while (!text.empty() && static_cast<std::uint8_t>(text.back()) <= 32) text.pop_back();
}
template <std::size_t N>
void trim_left(Str<N>& text) {
    std::size_t n = 0;
    while (n < text.size() && text.code(n) <= 32) ++n;
    text.erase(0, n);
}
Str<80> pad_text(std::string_view text, int width);
void replace_text(Str255& text, std::string_view old_text, std::string_view new_text);
bool env_is_on(std::string_view variable_name);

// Dates and times from the system clock.
Str<2> today_day();
Str<2> today_month();
Str<2> today_year();
Str<8> today_text();                            // MM-DD-YY
Str<8> today_yymmdd();                          // YYMMDD
Str<8> format_yymmdd(std::string_view yymmdd);  // -> MM-DD-YY
Str<8> now_text();                              // HH:MM
std::int32_t seconds_since_midnight();
std::int32_t millis_since_midnight();
std::int16_t minutes_since_midnight();

// Waiting: both block; neither spins.
void give_up_time_slice();
void delay_millis(std::int32_t milliseconds);
void detect_multitasker();

enum class MultitaskerKind : std::uint8_t { topview = 0, doubledos = 1, none = 2, untested = 3 };
MultitaskerKind multitasker_kind();
