// The key buffer and the terminal decoder's one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video/keyboard.h"

namespace {

using video::BiosKey;
using Keys = std::vector<BiosKey>;

// Fits the callback and context pointer that KeyDecoder takes. The cast is unchecked, so the
// context must be the address of a Keys that outlives the decoder's use of it. Keys are appended
// in the order the decoder delivers them.
void collect(BiosKey key, void* context) {
    static_cast<Keys*>(context)->push_back(key);
}

// Runs one decoder over the bytes, then moves its clock on by exactly kEscapeMillis, so whatever
// is still held as a possible sequence start comes out as keys. Without the expire step "\x1b["
// would yield nothing here; with it the result is ESC and '['.
Keys decode(const std::string& bytes) {
    Keys keys;
    video::KeyDecoder d(collect, &keys);
    d.feed(bytes, 1000);
    d.expire(1000 + video::kEscapeMillis);
    return keys;
}

// A key without a character has ch 0 and is told apart by its scan code alone.
constexpr BiosKey ext(std::uint8_t scan) {
    return BiosKey{0, scan};
}

// Turns keys into text so that a failed comparison prints them readably: F1 gives "(0,59)" for ch
// 0 and scan 0x3B.
std::string describe(const Keys& keys) {
    std::string out;
    for (auto k : keys) out += "(" + std::to_string(k.ch) + "," + std::to_string(k.scan) + ")";
    return out;
}

TEST(KeyDecoder, Table) {
    struct Case {
        const char* name;
        std::string bytes;
        Keys keys;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\x1b" next to "B" must stay two characters, and likewise "\xac" before "a".
    const Case cases[] = {
        {"letter", "a", {{'a', 0x1E}}},
        {"Enter", "\r", {{13, 0x1C}}},
        {"Ctrl-C is an ordinary key", "\x03", {{3, 0x2E}}},
        {"DEL is Backspace", "\x7f", {{8, 0x0E}}},
        {"Ctrl-H is Backspace", "\x08", {{8, 0x0E}}},
        {"digit and blank", "1 ", {{'1', 0x02}, {' ', 0x39}}},
        {"F1 xterm", "\x1bOP", {ext(0x3B)}},
        {"F1 old xterm", "\x1b[11~", {ext(0x3B)}},
        {"F1 Linux console", "\x1b[[A", {ext(0x3B)}},
        {"F5 Linux console", "\x1b[[E", {ext(0x3F)}},
        {"F4", "\x1bOS", {ext(0x3E)}},
        {"F5", "\x1b[15~", {ext(0x3F)}},
        {"F10", "\x1b[21~", {ext(0x44)}},
        {"Shift-F1 xterm", "\x1b[1;2P", {ext(0x54)}},
        {"Shift-F4 xterm", "\x1b[1;2S", {ext(0x57)}},
        {"Shift-F10 xterm", "\x1b[21;2~", {ext(0x5D)}},
        {"Shift-F1 Linux console", "\x1b[25~", {ext(0x54)}},
        {"Shift-F8 Linux console", "\x1b[34~", {ext(0x5B)}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(0x48), ext(0x50), ext(0x4D), ext(0x4B)}},
        {"application arrows", "\x1bOA\x1bOD", {ext(0x48), ext(0x4B)}},
        {"Home and End",
         "\x1b[H\x1bOH\x1b[1~\x1b[F\x1b[4~",
         {ext(0x47), ext(0x47), ext(0x47), ext(0x4F), ext(0x4F)}},
        {"Ins Del PgUp PgDn",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {ext(0x52), ext(0x53), ext(0x49), ext(0x51)}},
        {"Alt-letters",
         "\x1bx\x1b"
         "B\x1bi",
         {ext(0x2D), ext(0x30), ext(0x17)}},
        {"unknown sequence swallowed", "\x1b[1;5Aq", {{'q', 0x10}}},
        {"unknown SS3 swallowed", "\x1bO5Pq", {{'q', 0x10}}},
        {"ESC then a non-letter",
         "\x1b"
         "1",
         {{27, 0x01}, {'1', 0x02}}},
        {"two ESCs", "\x1b\x1b", {{27, 0x01}, {27, 0x01}}},
        {"lone ESC", "\x1b", {{27, 0x01}}},
        {"ESC [ alone", "\x1b[", {{27, 0x01}, {'[', 0x1A}}},
        {"ESC O alone is Alt-O", "\x1bO", {ext(0x18)}},
        {"UTF-8 letters become CP437", "\xc3\xa9\xe2\x96\x91", {{0x82, 0}, {0xB0, 0}}},
        {"characters CP437 lacks are dropped",
         "\xe2\x82\xac"
         "a",
         {{'a', 0x1E}}},
        {"stray continuation byte dropped", "\x80z", {{'z', 0x2C}}},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.name;
}

// Time is passed in as plain numbers, so the test steps through the escape time without sleeping.
TEST(KeyDecoder, LoneEscapeWaitsItsEscapeTime) {
    Keys keys;
    video::KeyDecoder d(collect, &keys);
    d.feed("\x1b", 5000);
    EXPECT_TRUE(d.pending());
    d.expire(5000 + video::kEscapeMillis / 2);
    EXPECT_TRUE(keys.empty());
    // The time left is kEscapeMillis - kEscapeMillis / 2, which equals the expected half only if
    // the division leaves no remainder.
    EXPECT_EQ(d.millis_to_expiry(5000 + video::kEscapeMillis / 2), video::kEscapeMillis / 2);
    d.expire(5000 + video::kEscapeMillis);
    EXPECT_EQ(describe(keys), describe({{27, 0x01}}));
    EXPECT_FALSE(d.pending());
    // With nothing pending there is no deadline, which is reported as -1 rather than 0.
    EXPECT_EQ(d.millis_to_expiry(6000), -1);
}

// The decoder must keep a partial sequence between feeds. The three pieces join to "\x1b[15~",
// which is F5 (scan 0x3F), and no expire call comes between them to break it up.
TEST(KeyDecoder, SequenceSplitAcrossReads) {
    Keys keys;
    video::KeyDecoder d(collect, &keys);
    d.feed("\x1b[", 100);
    d.feed("1", 110);
    d.feed("5~", 120);
    EXPECT_EQ(describe(keys), describe({ext(0x3F)}));
}

TEST(KeyBuffer, FifoPeekAndOverflow) {
    // Values run from 1 to 250 and then repeat, so each fits a byte and is never 0: key 249 has ch
    // 250, and key 250 has ch 1 again.
    auto nth = [](int i) { return BiosKey{static_cast<std::uint8_t>(i % 250 + 1), 0}; };
    // The key buffer is shared by the whole process, so keys left by an earlier test must go
    // first.
    video::clear_keys();
    for (int i = 0; i < 300; ++i) video::push_key(nth(i));
    BiosKey k;
    ASSERT_TRUE(video::peek_key(&k));
    EXPECT_EQ(k, nth(0));
    int n = 0;
    // n rises only after a successful pop, so it ends as the number of keys taken, and each key is
    // checked against its place in the push order.
    for (; video::pop_key(&k); ++n) EXPECT_EQ(k, nth(n));
    EXPECT_EQ(n, 256);  // the rest were dropped when the buffer was full
    EXPECT_FALSE(video::key_available());
}

TEST(KeyBuffer, DefaultDecoderFillsTheBuffer) {
    video::clear_keys();
    // Built without a callback, the decoder pushes its keys into the shared buffer that pop_key
    // reads.
    video::KeyDecoder d;
    d.feed("\x1b[21~y", 0);
    BiosKey k;
    ASSERT_TRUE(video::pop_key(&k));
    EXPECT_EQ(k, ext(0x44));
    ASSERT_TRUE(video::pop_key(&k));
    EXPECT_EQ(k.ch, 'y');
}

}  // namespace
