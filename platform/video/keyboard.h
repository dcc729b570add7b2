// The PC keyboard: the BIOS key buffer of (character, scan code) pairs with peek and
// read, and the terminal decoder that turns what the local terminal sends into PC keys
// through one table (function keys, Shift-F keys, Alt-letters, the cursor block) in
// the forms xterm-style terminals and the Linux console send them. A sequence that is
// still a prefix of a table entry waits a short escape time, so a lone ESC resolves by
// itself. Ctrl-C is an ordinary key (character 3).
#pragma once

#include <cstdint>
#include <string_view>

namespace video {

// One BIOS key: an extended key has ch 0 and its scan code.
struct BiosKey {
    std::uint8_t ch = 0;
    std::uint8_t scan = 0;
    bool operator==(const BiosKey&) const = default;
};

// INT 16h AH=00h/01h: the key buffer. When it is full, new keys are dropped (the PC beeps).
bool key_available();
bool peek_key(BiosKey* key);
bool pop_key(BiosKey* key);
void push_key(BiosKey key);
void clear_keys();

// The scan code the PC keyboard gives a typed ASCII character (0 when it has none).
std::uint8_t scan_code_of(std::uint8_t ch);

// How long an incomplete sequence waits before its bytes count as separate keys.
constexpr int kEscapeMillis = 100;

// The terminal decoder. Bytes come in as the terminal sends them; complete keys go to
// the key buffer (or to the sink given to the constructor, for tests).
class KeyDecoder {
  public:
    using Sink = void (*)(BiosKey key, void* context);
    KeyDecoder();
    KeyDecoder(Sink sink, void* context);

    void feed(std::string_view bytes, std::int64_t now_millis);
    // Resolves a pending prefix whose escape time has passed.
    void expire(std::int64_t now_millis);
    // Milliseconds until the pending prefix expires, or -1 when nothing is pending.
    int millis_to_expiry(std::int64_t now_millis) const;
    bool pending() const { return length_ > 0; }

  private:
    void feed_byte(std::uint8_t b, std::int64_t now_millis);
    void resolve_pending();
    void emit(BiosKey key);
    void emit_plain(std::uint8_t b);
    bool utf8_byte(std::uint8_t b);

    Sink sink_;
    void* context_;
    char pending_[16] = {};
    int length_ = 0;
    std::int64_t started_ = 0;
    char32_t utf8_code_ = 0;
    int utf8_left_ = 0;
};

}  // namespace video
