// The chat's key rules: hidden keys, blanks and backspaces at the edges, the word wrap
// after a blank past column 68 and the hard break past column 78.
#include <gtest/gtest.h>

#include "doorkit/sysop/chat.h"

namespace {

// Checks the decision function of the sysop chat against a table: a key, the key before it and the
// cursor column go in, and the step to take comes out. Each row supplies the previous key and the
// column itself, so rows can be added or reordered freely.
struct Case {
    const char* what;
    std::uint8_t key;
    std::uint8_t previous;
    int column;
    ChatStep step;
};

// The wrap depends on the previous key: 'x' at column 69 moves to a new line after a blank, yet at
// column 75 after 'a' it stays, and column 79 breaks the word.
const Case cases[] = {
    {"line feed hidden", 10, 'a', 10, ChatStep::nothing},
    {"Ctrl-Z hidden", 26, 'a', 10, ChatStep::nothing},
    {"ESC hidden", 27, 'a', 10, ChatStep::nothing},
    {"no key hidden", 255, 'a', 10, ChatStep::nothing},
    {"call ending hidden", 227, 'a', 10, ChatStep::nothing},
    {"CR ends the line", 13, 'a', 10, ChatStep::line_end},
    {"blank mid-line", ' ', 'a', 40, ChatStep::blank},
    {"blank at column 78", ' ', 'a', 78, ChatStep::blank},
    {"blank at column 79 ends the line", ' ', 'a', 79, ChatStep::line_end},
    {"backspace mid-line", 8, 'a', 2, ChatStep::rub_out},
    {"DEL mid-line", 127, 'a', 30, ChatStep::rub_out},
    {"backspace at column 1", 8, 'a', 1, ChatStep::nothing},
    {"letter mid-line", 'x', 'a', 40, ChatStep::show},
    {"word start at column 68", 'x', ' ', 68, ChatStep::show},
    {"word start past column 68 wraps", 'x', ' ', 69, ChatStep::line_end_then_show},
    {"word continuing past column 68", 'x', 'a', 75, ChatStep::show},
    {"letter at column 78", 'x', 'a', 78, ChatStep::show},
    {"letter at column 79 breaks", 'x', 'a', 79, ChatStep::line_end_then_show},
    {"CP437 byte shows", 0xB0, 'a', 5, ChatStep::show},
};

TEST(SysopChat, KeyRules) {
    for (const Case& c : cases) EXPECT_EQ(chat_step(c.key, c.previous, c.column), c.step) << c.what;
}

}  // namespace
