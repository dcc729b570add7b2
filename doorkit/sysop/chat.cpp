// The sysop chat: a loop over the kit's key wait that shows every key of either side
// to both, in green for the sysop and white for the caller. The key wait keeps the
// call supervised meanwhile (carrier, the sysop keys); the time limit and the
// keyboard time-out are held back while chat_active is set.
#include "doorkit/sysop/chat.h"

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/text_helpers.h"

namespace {

constexpr std::string_view chat_file = "KELCHAT";
constexpr std::uint8_t esc = 27;

void show_chat_key(std::uint8_t key, std::uint8_t previous) {
    switch (chat_step(key, previous, local_column())) {
        case ChatStep::nothing:
            break;
        case ChatStep::line_end:
            newline();
            break;
        case ChatStep::blank:
            display_spaces(1);
            break;
        case ChatStep::rub_out:
            display("\b \b");
            break;
        case ChatStep::show:
            display_char(static_cast<char>(key));
            break;
        case ChatStep::line_end_then_show:
            newline();
            display_char(static_cast<char>(key));
            break;
    }
}

}  // namespace

void sysop_chat() {
    if (door.chat_active) return;
    door.chat_active = true;
    set_field(door.pcb_sys.raw, pcbsys::display, 2, "-1");
    newline();
    newline();
    console_write("Press (ESC) to exit chat mode.  ");
    show_and_log(("Sysop CHAT active at " + now_text()).view(), true);
    display_text_file(chat_file);
    std::uint8_t previous = '?';
    std::uint8_t current = '?';
    for (;;) {
        set_activity('7');
        previous = current;
        current = get_key();
        display((door.awaiting_caller ? colour_white() : colour_green()).view());
        show_chat_key(current, previous);
        if (current == key_call_ending) break;
        if (current == esc && !door.awaiting_caller) break;  // only the sysop's ESC ends it
    }
    newline();
    show_and_log(("Sysop CHAT ended at " + now_text()).view(), true);
    display(colour_plain().view());
    door.chat_active = false;
}
