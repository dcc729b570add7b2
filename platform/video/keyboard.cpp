// The key buffer, the ASCII scan-code table and the terminal sequence table.
#include "platform/video/keyboard.h"

#include <cstring>

#include "platform/video/cp437.h"

namespace video {

namespace {

constexpr int kBufferSize = 256;  // room for a line pasted at the terminal
BiosKey g_buffer[kBufferSize];
int g_head = 0;
int g_count = 0;

// Scan codes of the US keyboard for ASCII 0..127 (control characters as Ctrl-letter).
// clang-format off
constexpr std::uint8_t kAsciiScan[128] = {
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x0E, 0x0F, 0x24, 0x25, 0x26, 0x1C, 0x31,
    0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B,
    0x07, 0x0C,
    // ' ' ! " # $ % & ' ( ) * + , - . /
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
    0x35,
    // 0-9 : ; < = > ?
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34,
    0x35,
    // @ A-O
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
    0x18,
    // P-Z [ \ ] ^ _
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07,
    0x0C,
    // ` a-o
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
    0x18,
    // p-z { | } ~ DEL
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
    0x0E,
};
// clang-format on

// Alt-letter scan codes, a to z.
// clang-format off
constexpr std::uint8_t kAltLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// clang-format on

struct KeySequence {
    const char* bytes;
    std::uint8_t scan;  // the extended key's scan code (character 0)
};

// The one table of terminal sequences. Alt-letters (ESC + letter) are handled by rule.
// clang-format off
constexpr KeySequence kSequences[] = {
    // F1-F4: xterm SS3 form, the older CSI ~ form, and the Linux console.
    {"\x1bOP", 0x3B}, {"\x1bOQ", 0x3C}, {"\x1bOR", 0x3D}, {"\x1bOS", 0x3E},
    {"\x1b[11~", 0x3B}, {"\x1b[12~", 0x3C}, {"\x1b[13~", 0x3D}, {"\x1b[14~", 0x3E},
    {"\x1b[[A", 0x3B}, {"\x1b[[B", 0x3C}, {"\x1b[[C", 0x3D}, {"\x1b[[D", 0x3E},
    {"\x1b[[E", 0x3F},
    // F5-F10 (the same on xterm and the Linux console), F11, F12.
    {"\x1b[15~", 0x3F}, {"\x1b[17~", 0x40}, {"\x1b[18~", 0x41}, {"\x1b[19~", 0x42},
    {"\x1b[20~", 0x43}, {"\x1b[21~", 0x44}, {"\x1b[23~", 0x85}, {"\x1b[24~", 0x86},
    // Shift-F1..F10: xterm modifier form.
    {"\x1b[1;2P", 0x54}, {"\x1b[1;2Q", 0x55}, {"\x1b[1;2R", 0x56}, {"\x1b[1;2S", 0x57},
    {"\x1bO2P", 0x54}, {"\x1bO2Q", 0x55}, {"\x1bO2R", 0x56}, {"\x1bO2S", 0x57},
    {"\x1b[15;2~", 0x58}, {"\x1b[17;2~", 0x59}, {"\x1b[18;2~", 0x5A}, {"\x1b[19;2~", 0x5B},
    {"\x1b[20;2~", 0x5C}, {"\x1b[21;2~", 0x5D},
    // Shift-F1..F8: the Linux console (its F13..F20).
    {"\x1b[25~", 0x54}, {"\x1b[26~", 0x55}, {"\x1b[28~", 0x56}, {"\x1b[29~", 0x57},
    {"\x1b[31~", 0x58}, {"\x1b[32~", 0x59}, {"\x1b[33~", 0x5A}, {"\x1b[34~", 0x5B},
    // Arrows, normal and application cursor mode.
    {"\x1b[A", 0x48}, {"\x1b[B", 0x50}, {"\x1b[C", 0x4D}, {"\x1b[D", 0x4B},
    {"\x1bOA", 0x48}, {"\x1bOB", 0x50}, {"\x1bOC", 0x4D}, {"\x1bOD", 0x4B},
    // Home, End (xterm, application mode, VT220 / Linux console, rxvt).
    {"\x1b[H", 0x47}, {"\x1bOH", 0x47}, {"\x1b[1~", 0x47}, {"\x1b[7~", 0x47},
    {"\x1b[F", 0x4F}, {"\x1bOF", 0x4F}, {"\x1b[4~", 0x4F}, {"\x1b[8~", 0x4F},
    // Ins, Del, PgUp, PgDn.
    {"\x1b[2~", 0x52}, {"\x1b[3~", 0x53}, {"\x1b[5~", 0x49}, {"\x1b[6~", 0x51},
};
// clang-format on

enum class Match { none, partial, complete };

Match match(const char* bytes, int length, std::uint8_t* scan) {
    bool partial = false;
    for (const auto& seq : kSequences) {
        auto n = static_cast<int>(std::strlen(seq.bytes));
        if (n < length || std::memcmp(seq.bytes, bytes, length) != 0) continue;
        if (n == length) {
            *scan = seq.scan;
            return Match::complete;
        }
        partial = true;
    }
    return partial ? Match::partial : Match::none;
}

// True for an unknown but well-formed CSI or SS3 sequence, which is swallowed whole.
bool unknown_sequence_done(const char* bytes, int length) {
    if (length < 3 || bytes[0] != '\x1b') return false;
    auto last = static_cast<unsigned char>(bytes[length - 1]);
    bool final_byte = last >= 0x40 && last <= 0x7E;
    if (bytes[1] == 'O') return final_byte;
    return bytes[1] == '[' && final_byte && !(length == 3 && last == '[');
}

bool is_letter(std::uint8_t b) {
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

void buffer_sink(BiosKey key, void*) {
    push_key(key);
}

std::int64_t age(std::int64_t now, std::int64_t started) {
    return now - started;
}

}  // namespace

bool key_available() {
    return g_count > 0;
}

bool peek_key(BiosKey* key) {
    if (g_count == 0) return false;
    *key = g_buffer[g_head];
    return true;
}

bool pop_key(BiosKey* key) {
    if (!peek_key(key)) return false;
    g_head = (g_head + 1) % kBufferSize;
    --g_count;
    return true;
}

void push_key(BiosKey key) {
    if (g_count == kBufferSize) return;
    g_buffer[(g_head + g_count) % kBufferSize] = key;
    ++g_count;
}

void clear_keys() {
    g_head = g_count = 0;
}

std::uint8_t scan_code_of(std::uint8_t ch) {
    return ch < 128 ? kAsciiScan[ch] : 0;
}

KeyDecoder::KeyDecoder() : KeyDecoder(buffer_sink, nullptr) {}
KeyDecoder::KeyDecoder(Sink sink, void* context) : sink_(sink), context_(context) {}

void KeyDecoder::emit(BiosKey key) {
    sink_(key, context_);
}

// A byte that is a key by itself. DEL is the terminal's Backspace key.
void KeyDecoder::emit_plain(std::uint8_t b) {
    if (b == 0x7F) b = 0x08;
    emit(BiosKey{b, scan_code_of(b)});
}

// Collects a UTF-8 character typed at the terminal; true when the byte was taken.
bool KeyDecoder::utf8_byte(std::uint8_t b) {
    if (utf8_left_ > 0 && (b & 0xC0) == 0x80) {
        utf8_code_ = (utf8_code_ << 6) | (b & 0x3F);
        if (--utf8_left_ == 0) {
            int pc = cp437_from_unicode(utf8_code_);
            if (pc >= 0) emit(BiosKey{static_cast<std::uint8_t>(pc), 0});
        }
        return true;
    }
    utf8_left_ = 0;
    if (b < 0x80) return false;
    if ((b & 0xE0) == 0xC0) {
        utf8_code_ = b & 0x1F;
        utf8_left_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
        utf8_code_ = b & 0x0F;
        utf8_left_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
        utf8_code_ = b & 0x07;
        utf8_left_ = 3;
    }  // a stray continuation or invalid byte is dropped
    return true;
}

void KeyDecoder::feed(std::string_view bytes, std::int64_t now_millis) {
    expire(now_millis);
    for (char c : bytes) feed_byte(static_cast<std::uint8_t>(c), now_millis);
}

void KeyDecoder::feed_byte(std::uint8_t b, std::int64_t now_millis) {
    if (length_ == 0) {
        if (b == 0x1B) {
            pending_[length_++] = static_cast<char>(b);
            started_ = now_millis;
            return;
        }
        if (!utf8_byte(b)) emit_plain(b);
        return;
    }
    pending_[length_++] = static_cast<char>(b);
    std::uint8_t scan = 0;
    switch (match(pending_, length_, &scan)) {
        case Match::complete:
            emit(BiosKey{0, scan});
            length_ = 0;
            return;
        case Match::partial:
            if (length_ < static_cast<int>(sizeof pending_)) return;
            break;
        case Match::none:
            break;
    }
    if (length_ == 2 && is_letter(b)) {  // Alt-letter
        emit(BiosKey{0, kAltLetterScan[(b | 0x20) - 'a']});
        length_ = 0;
        return;
    }
    if (unknown_sequence_done(pending_, length_)) {
        length_ = 0;
        return;
    }
    bool csi_in_progress = length_ >= 3 && (pending_[1] == '[' || pending_[1] == 'O') &&
                           b >= 0x20 && b < 0x40 && length_ < static_cast<int>(sizeof pending_);
    if (csi_in_progress) return;
    // Not a sequence: ESC is a key of its own, the rest is decoded afresh.
    char rest[16];
    int n = length_ - 1;
    std::memcpy(rest, pending_ + 1, n);
    length_ = 0;
    emit_plain(0x1B);
    for (int i = 0; i < n; ++i) feed_byte(static_cast<std::uint8_t>(rest[i]), now_millis);
}

void KeyDecoder::resolve_pending() {
    char bytes[16];
    int n = length_;
    std::memcpy(bytes, pending_, n);
    length_ = 0;
    if (n == 2 && is_letter(static_cast<std::uint8_t>(bytes[1]))) {  // ESC O alone: Alt-O
        emit(BiosKey{0, kAltLetterScan[(bytes[1] | 0x20) - 'a']});
        return;
    }
    emit_plain(0x1B);
    // What followed the lone ESC is typed text ("ESC [" alone is ESC then '[').
    for (int i = 1; i < n; ++i) {
        auto b = static_cast<std::uint8_t>(bytes[i]);
        if (!utf8_byte(b)) emit_plain(b);
    }
}

void KeyDecoder::expire(std::int64_t now_millis) {
    if (length_ > 0 && age(now_millis, started_) >= kEscapeMillis) resolve_pending();
}

int KeyDecoder::millis_to_expiry(std::int64_t now_millis) const {
    if (length_ == 0) return -1;
    auto left = kEscapeMillis - age(now_millis, started_);
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace video
