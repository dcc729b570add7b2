// The chat's key rules: which keys show, and the word wrap. A word that starts past
// column 68 after a blank goes to a new line before its first character; any line
// that reaches column 79 is broken before the next character.
#include "doorkit/host/door_state.h"
#include "doorkit/sysop/chat.h"

namespace {

constexpr int wrap_after_blank = 68;
constexpr int last_chat_column = 78;

}  // namespace

ChatStep chat_step(std::uint8_t key, std::uint8_t previous, int column) {
    switch (key) {
        case 10:  // LF: CR already ends the line
        case 26:  // Ctrl-Z
        case 27:  // ESC
        case key_call_ending:
        case key_none:
            return ChatStep::nothing;
        case ' ':
            return column > last_chat_column ? ChatStep::line_end : ChatStep::blank;
        case 8:
        case 127:
            return column > 1 ? ChatStep::rub_out : ChatStep::nothing;
        case 13:
            return ChatStep::line_end;
        default:
            break;
    }
    bool wrap = (previous == ' ' && column > wrap_after_blank) || column > last_chat_column;
    return wrap ? ChatStep::line_end_then_show : ChatStep::show;
}
