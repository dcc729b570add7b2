// Number, text and date helpers with the door's exact widths and cuts, and the idle
// waits that give time back to the system.
#include "doorkit/util/text_helpers.h"

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/dos/idle.h"
#include "platform/dos/system.h"

namespace {

MultitaskerKind multitasker = MultitaskerKind::untested;

// One idle pass: long enough that an idle door uses next to no processor, short
// enough that the waits built on it re-check their clocks often.
constexpr int time_slice_millis = 20;
constexpr std::int32_t millis_per_day = 86400000;

template <std::size_t N>
Str<N> decimal(std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Str<N>(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Skips a run of digits; returns how many there were.
std::size_t skip_digits(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i - start;
}

// The whole text is one number: [sign] digits [. digits] [E|e [sign] digits], with an
// exponent of -63 to 63.
bool valid_real(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (skip_digits(s, i) == 0) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (skip_digits(s, i) == 0) return false;
    }
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t start = i;
        if (skip_digits(s, i) == 0) return false;
        long exponent = 0;
        for (std::size_t k = start; k < i && exponent <= 63; ++k)
            exponent = exponent * 10 + (s[k] - '0');
        if (exponent > 63) return false;
    }
    return i == s.size();
}

// The C locale's number format, whatever locale the program runs in: a price has a
// decimal point everywhere. (Not from_chars: its double reader brings in the maths
// library, whose loading and relocation every start of the door would pay.)
double c_locale_strtod(const char* text) {
    static const locale_t c_numbers = ::newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    return c_numbers ? ::strtod_l(text, nullptr, c_numbers) : std::strtod(text, nullptr);
}

// 2 to the power e, exactly, for e in the normal range of a double (what ldexp of a
// power of two gives, without the maths library).
Real power_of_two(int e) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

}  // namespace

// ---- numbers and texts ----

Str<8> int_to_text(std::int16_t value) {
    return decimal<8>(value);
}

Str<8> long_to_text(std::int32_t value) {
    return decimal<8>(value);
}

Str<20> real_to_text(Real value, int width, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    if (width < 0) width = 0;
    if (width > 20) width = 20;
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string digits(buf, n > 0 && n < static_cast<int>(sizeof buf) ? n : 0);
    if (std::isfinite(value) && digits.size() > 1 && digits[0] == '-' &&
        digits.find_first_not_of("-0.") == std::string::npos)
        digits.erase(0, 1);  // a value that rounds to zero shows no minus sign
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
    return Str<20>(digits);
}

Real text_to_real(std::string_view text) {
    Str<128> t(text);
    std::string_view s = t.view();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (!valid_real(s)) return 0;
    if (s.front() == '+') s.remove_prefix(1);
    // Checked above: digits with an exponent of at most 63, so neither overflow nor
    // underflow can happen and the whole text is the number.
    char digits[130];
    std::memcpy(digits, s.data(), s.size());
    digits[s.size()] = '\0';
    return c_locale_strtod(digits);
}

std::int32_t digits_to_long(std::string_view text) {
    Str<128> t(text);
    std::int64_t value = 0;
    for (char c : t.view()) {
        if (!is_digit(c)) continue;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return 0;
    }
    return static_cast<std::int32_t>(value);
}

std::int16_t text_to_int(std::string_view text) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(digits_to_long(text) & 0xFFFF));
}

std::uint16_t text_to_word(std::string_view text) {
    return static_cast<std::uint16_t>(digits_to_long(text) & 0xFFFF);
}

Str<8> hex_word(std::uint32_t value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    Str<8> r;
    for (int shift = 12; shift >= 0; shift -= 4) r.push_back(hex[(value >> shift) & 0xF]);
    return r;
}

Str<2> two_digits(int n) {
    int v = ((n % 100) + 100) % 100;
    Str<2> r;
    r.push_back(static_cast<char>('0' + v / 10));
    r.push_back(static_cast<char>('0' + v % 10));
    return r;
}

int char_pos(char c, std::string_view text) {
    Str255 t(text);
    std::size_t p = t.find(c);
    return p == Str255::npos ? 0 : static_cast<int>(p) + 1;
}

bool test_bits(std::uint8_t a, std::uint8_t b) {
    return (a & b) != 0;
}

void set_bits(std::uint8_t& flags, std::uint8_t mask, bool on) {
    flags = on ? static_cast<std::uint8_t>(flags | mask)
               : static_cast<std::uint8_t>(flags & (255 - mask));
}

// Microsoft Binary Format double: exponent in byte 7 (bias 129), sign in the top bit of
// byte 6; of the mantissa only bytes 2..6 are kept (39 fraction bits).
Real mbf_to_real(const std::uint8_t bytes[8]) {
    if (bytes[7] == 0) return 0;
    std::uint64_t fraction = bytes[6] & 0x7F;
    for (int i = 5; i >= 2; --i) fraction = (fraction << 8) | bytes[i];
    Real mantissa = 1.0 + static_cast<Real>(fraction) * power_of_two(-39);
    Real value = mantissa * power_of_two(bytes[7] - 129);
    return (bytes[6] & 0x80) ? -value : value;
}

// Truncated toward zero; a value beyond the 32-bit range is held at its end rather
// than left undefined.
std::int32_t mbf_to_long(const std::uint8_t bytes[8]) {
    Real v = std::trunc(mbf_to_real(bytes));
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

Str<8> kilobytes_text(const std::uint8_t bytes[8]) {
    return long_to_text(mbf_to_long(bytes) / 1024);
}

// ---- texts ----

Str<80> pad_text(std::string_view text, int width) {
    if (width <= 0) return Str<80>();
    if (width > 80) width = 80;
    Str<80> r(text);
    while (static_cast<int>(r.size()) < width) r.push_back(' ');
    r.truncate(static_cast<std::size_t>(width));
    return r;
}

// At most ten replacements, each searched again from the start.
void replace_text(Str255& text, std::string_view old_text, std::string_view new_text) {
    Str<65> old_cut(old_text);
    Str<65> new_cut(new_text);
    int count = 10;
    std::size_t p = text.find(old_cut.view());
    while (p != Str255::npos && count > 0) {
        std::string s(text.view().substr(0, p));
        s.append(new_cut.view());
        s.append(text.view().substr(p + old_cut.size()));
        text = s;
        p = text.find(old_cut.view());
        --count;
    }
}

bool env_is_on(std::string_view variable_name) {
    Str<20> name(variable_name);
    Str<20> value(dos::get_env(name.view()));
    upper_case(value);
    return value == "ON";
}

// ---- dates and times ----

Str<2> today_day() {
    return two_digits(dos::now().day);
}
Str<2> today_month() {
    return two_digits(dos::now().month);
}
Str<2> today_year() {
    return two_digits(dos::now().year - 1900);
}

Str<8> today_text() {
    dos::DateTime d = dos::now();
    Str<8> r(two_digits(d.month));
    r += "-";
    r += two_digits(d.day);
    r += "-";
    r += two_digits(d.year - 1900);
    return r;
}

Str<8> today_yymmdd() {
    dos::DateTime d = dos::now();
    Str<8> r(two_digits(d.year - 1900));
    r += two_digits(d.month);
    r += two_digits(d.day);
    return r;
}

Str<8> format_yymmdd(std::string_view yymmdd) {
    Str<8> in(yymmdd);
    Str<8> r(in.substr(2, 2));
    r += "-";
    r += in.substr(4, 2);
    r += "-";
    r += in.substr(0, 2);
    return r;
}

Str<8> now_text() {
    dos::DateTime d = dos::now();
    Str<8> r(two_digits(d.hour));
    r += ":";
    r += two_digits(d.minute);
    return r;
}

std::int32_t seconds_since_midnight() {
    dos::DateTime d = dos::now();
    return d.hour * 3600 + d.minute * 60 + d.second;
}

std::int32_t millis_since_midnight() {
    dos::DateTime d = dos::now();
    return d.hour * 3600000 + d.minute * 60000 + d.second * 1000 + d.hundredths * 10;
}

std::int16_t minutes_since_midnight() {
    dos::DateTime d = dos::now();
    return static_cast<std::int16_t>(d.hour * 60 + d.minute);
}

// ---- waiting ----

// The host system is always the multitasker: its scheduler takes the idle time
// through the first interface, the blocking idle wait.
void detect_multitasker() {
    multitasker = MultitaskerKind::topview;
}

MultitaskerKind multitasker_kind() {
    return multitasker;
}

// Blocks until the line or the keyboard has something, or one slice passes.
void give_up_time_slice() {
    if (multitasker == MultitaskerKind::untested) detect_multitasker();
    if (multitasker == MultitaskerKind::none) return;
    dos::idle_wait(time_slice_millis);
}

// Ends when the clock passes start + ms, or early when it passes midnight. Each pass
// sleeps rather than waiting on the line or keyboard: input that arrives during the
// pause stays pending and would otherwise end every pass at once.
void delay_millis(std::int32_t milliseconds) {
    std::int32_t start = millis_since_midnight();
    std::int64_t end = static_cast<std::int64_t>(start) + milliseconds;
    for (;;) {
        if (multitasker == MultitaskerKind::untested) detect_multitasker();
        std::int32_t now = millis_since_midnight();
        std::int64_t left = end - now + 1;
        std::int64_t to_midnight = millis_per_day - now;
        std::int64_t pass = left < to_midnight ? left : to_midnight;
        if (pass > time_slice_millis) pass = time_slice_millis;
        dos::idle_sleep(pass > 0 ? static_cast<int>(pass) : 1);
        now = millis_since_midnight();
        if (now > end || now < start) return;
    }
}
