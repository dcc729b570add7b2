// Command input. Owns get_key, the door's single waiting point with its supervision
// (time limit, keyboard time-out, carrier, status-line refresh, idle beeps), the line
// editor line_input, and the command buffer with its words.
#include "doorkit/io/command_input.h"

#include <algorithm>

#include "doorkit/host/call_end.h"
#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/io/serial.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/sysop/sysop_keys.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/idle.h"

void warn_auto_disconnect(std::int16_t minutes) {
    display_red("Warning: Automatic disconnect in (");
    display_green(int_to_text(minutes).view());
    display_red(") minute");
    display_line(minutes == 1 ? "!" : "s!");
}

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kDelete = 127;
constexpr std::int32_t kMaxWaitSeconds = 9999;

// Three cancel marks shown and wiped out again: the answer to a control key.
constexpr std::string_view kCancelMarks = "\x18\x18\x18\b\b\b   \b\b\b";
// A beep and a wiped mark: the buffer is full.
constexpr std::string_view kFullBeep = "\a\x18\b \b";
constexpr std::string_view kRubOut = "\b \b";

bool take_type_ahead(std::uint8_t& key) {
    if (door.type_ahead.empty()) return false;
    key = door.type_ahead.code(0);
    door.type_ahead.erase(0, 1);
    return true;
}

// The sysop's input file feeds keys as if typed; at its end it closes itself.
bool take_input_file(std::uint8_t& key) {
    if (!door.input_file_active) return false;
    char c = 0;
    bool got = text_read_char(door.input_file, c);
    io_check();
    if (!got) {
        text_close(door.input_file);
        (void)io_result();
        door.input_file_active = false;
        return false;
    }
    door.awaiting_caller = false;
    key = static_cast<std::uint8_t>(c);
    return true;
}

// A local key; an extended key is the sysop's and yields no key for the caller.
std::uint8_t take_local_key() {
    door.awaiting_caller = false;
    std::uint8_t key = read_local_key();
    if (key == 0) {
        read_sysop_key();
        return key_none;
    }
    return key == key_call_ending ? key_none : key;
}

// With the driver's own local display (local_echo off) the driver already showed the
// caller's key locally; the kit wipes that echo so the editor's own echo is not doubled.
void wipe_driver_echo(std::uint8_t key) {
    if (door.local_echo) return;
    if (key >= 32)
        console_write("\b \b");
    else if (key == kBackspace)
        console_write(" ");
}

enum class LineResult { key, call_ending, nothing };

LineResult poll_line(std::uint8_t& key) {
    if (door.local_connection) return LineResult::nothing;
    door.awaiting_caller = true;
    if (!carrier_present()) {
        check_carrier();
        if (!carrier_present()) return LineResult::call_ending;
    }
    if (!char_ready()) return LineResult::nothing;
    key = read_char();
    if (key == key_call_ending) return LineResult::nothing;
    wipe_driver_echo(key);
    return LineResult::key;
}

bool is_status_second(std::int32_t elapsed) {
    std::int32_t s = elapsed % 60;
    return s == 2 || s == 30 || s == 55 || s == 58;
}

// The once-a-second work of the wait. False when the keyboard time-out ended the call.
// The status line is redrawn only when that would change what it shows.
bool second_tick(std::int32_t elapsed, std::int32_t& start) {
    std::int32_t timeout = door.host_cfg.keyboard_timeout;
    if (timeout > 0 && elapsed / 60 >= timeout) {
        keyboard_time_expired();
        return false;
    }
    if (!is_status_second(elapsed)) return true;
    if (status_line_stale()) show_status_line(StatusView::normal);
    if (elapsed < 55) return true;
    if (door.chat_active) {
        start = seconds_since_midnight();  // the chat keeps the caller from timing out
    } else {
        set_activity('0');
        beep();
    }
    return true;
}

// The next second of waiting after elapsed at which the once-a-second work does
// something: a beep (in a chat, the time-out's restart), the keyboard time-out, the
// wait's own restart after 9999 seconds, or a redraw of the status line at seconds 2
// and 30 when the sysop would see it change.
std::int32_t next_work_second(std::int32_t elapsed) {
    std::int32_t due = kMaxWaitSeconds + 1;
    std::int32_t timeout = door.host_cfg.keyboard_timeout;
    if (timeout > 0) due = std::min(due, std::max(timeout * 60, elapsed + 1));
    bool redraw = status_redraw_seen();
    for (std::int32_t e = elapsed + 1; e < due && e <= elapsed + 60; ++e)
        if (is_status_second(e) && (e >= 55 || redraw)) return e;
    return due;
}

// How long the wait may sleep: until the next second with its own work, or midnight
// (where the wait's count restarts), or the earliest deadline another part names: the
// time limit, the status line's clock, the line's carrier look. Each part answers -1
// when nothing of its own falls due. Keys, received bytes, a hang-up on a pty or
// socket, the handler's word about DCD and signals end the sleep earlier.
std::int64_t idle_millis(std::int32_t start, std::int32_t elapsed) {
    constexpr std::int64_t kMaxIdleMillis = 60000;
    constexpr std::int64_t kDayMillis = 86400000;
    std::int64_t now = millis_since_midnight();
    std::int64_t wait = (std::int64_t{start} + next_work_second(elapsed)) * 1000 - now;
    wait = std::min({wait, kMaxIdleMillis, kDayMillis - now});
    for (std::int64_t due :
         {time_limit_due_millis(), status_clock_due_millis(now), carrier_look_due_millis()}) {
        if (due >= 0) wait = std::min(wait, due);
    }
    return std::max<std::int64_t>(wait, 0);
}

// The wait loop. Keys that output stored in type_ahead while the loop ran (a local key
// pressed during a beep) are taken at once instead of waiting for the next call.
std::uint8_t wait_for_key() {
    std::uint8_t key = 0;
    if (take_type_ahead(key) || take_input_file(key)) return key;
    drain_output();
    set_pause_char(255);
    std::int32_t start = seconds_since_midnight();
    std::int32_t last_second = 0;
    for (;;) {
        time_limit_check();
        if (door.exit_pending) return key_call_ending;
        if (take_type_ahead(key)) return key;
        if (local_key_waiting()) return take_local_key();
        switch (poll_line(key)) {
            case LineResult::key:
                return key;
            case LineResult::call_ending:
                return key_call_ending;
            case LineResult::nothing:
                break;
        }
        std::int32_t now = seconds_since_midnight();
        std::int32_t elapsed = now - start;
        if (elapsed < 0 || elapsed > kMaxWaitSeconds) {
            start = now;
            elapsed = 0;
        }
        std::int32_t counted_from = start;
        if (elapsed != last_second && !second_tick(elapsed, start)) return key_call_ending;
        if (status_clock_behind()) show_status_line(StatusView::normal);
        last_second = elapsed;
        if (start != counted_from) continue;  // a chat restarted the count: plan anew
        dos::idle_wait(static_cast<int>(idle_millis(start, elapsed)));
    }
}

// The host's character filter: without "allow all characters" the codes 128-168,
// 224-246 and 251-254 are refused.
bool character_allowed(std::uint8_t c) {
    if (door.host_cfg.allow_all_chars) return true;
    if (c >= 128 && c <= 168) return false;
    if (c >= 224 && c <= 246) return false;
    if (c >= 251 && c <= 254) return false;
    return true;
}

void add_typed_char(Str255& buffer, int max_length, std::uint8_t c) {
    if (!character_allowed(c)) return;
    if (static_cast<int>(buffer.size()) >= max_length) {
        display(kFullBeep);
        return;
    }
    if (local_column() >= 80) newline();
    buffer.push_back(static_cast<char>(c));
    display_typed(std::string_view(buffer.data() + buffer.size() - 1, 1));
}

void rub_out_one(Str255& buffer) {
    if (buffer.empty()) return;
    buffer.pop_back();
    display(kRubOut);
}

void add_tab(Str255& buffer, int max_length) {
    do {
        add_typed_char(buffer, max_length, ' ');
    } while (buffer.size() % 8 != 0 && static_cast<int>(buffer.size()) < max_length);
}

// One key of the editor. False when the input must end at once (the call is ending).
bool edit_key(Str255& buffer, int max_length, std::uint8_t key) {
    switch (key) {
        case kReturn:
        case kLineFeed:
        case key_none:
            return true;
        case kEscape:
            while (!buffer.empty()) rub_out_one(buffer);
            return true;
        case kTab:
            add_tab(buffer, max_length);
            return true;
        case kBackspace:
        case kDelete:
            rub_out_one(buffer);
            return true;
        case key_ctrl_k:
            cancel_output();
            return true;
        case key_call_ending:
            check_carrier();
            door.cut_off_line = buffer;
            buffer = line_call_ending;
            return false;
        default:
            if (key >= 32)
                add_typed_char(buffer, max_length, key);
            else
                display(kCancelMarks);
            return true;
    }
}

// The automatic-disconnect warning, once per new minutes-left value, for ordinary callers.
void warn_if_time_short() {
    std::int16_t left = minutes_left();
    if (left == door.last_warned_minutes || door.caller_mode != '-') return;
    door.last_warned_minutes = left;
    if (left >= 5) return;
    newline();
    warn_auto_disconnect(left);
    beep();
}

// A prompt text cut to the 80 characters a screen line holds. Colour codes (ESC [ ...
// up to the final letter) take no room on the caller's screen and are not counted, so
// a question with several colours keeps its last characters.
std::string_view shown_part(std::string_view text) {
    constexpr int kShownWidth = 80;
    int shown = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
            i = end + 1;
            continue;
        }
        if (shown == kShownWidth) break;
        ++shown;
        ++i;
    }
    return text.substr(0, std::min(i, text.size()));
}

bool is_word_end(std::uint8_t c) {
    return c <= 32 || c == ';' || c == ',';
}

}  // namespace

std::uint8_t get_key() {
    char activity = door.activity_code;
    std::uint8_t key = wait_for_key();
    set_activity(activity);
    return key;
}

void keyboard_time_expired() {
    end_call(CallEnd::keyboard_timeout);
}

void line_input(Str255& buffer, int max_length) {
    if (max_length < 1) max_length = 1;
    if (max_length > 255) max_length = 255;
    reset_colour();
    // Output was cancelled: the keys stuffed by the cancel (or a macro queued while the
    // output ran) are not the answer to this line.
    if (door.line_count > line_count_cancel_seen) door.type_ahead.clear();
    door.line_count = 1;
    display_typed(buffer.view());
    std::uint8_t key = 0;
    while (key != kReturn && !door.exit_pending) {
        key = get_key();
        if (!edit_key(buffer, max_length, key)) return;
    }
    warn_if_time_short();
}

void simple_input(Str255& buffer, int max_length) {
    buffer.clear();
    line_input(buffer, max_length);
}

void get_command(int prompt_length) {
    door.command_line.clear();
    simple_input(door.command_line, 255);
    upper_case(door.command_line);
    if (prompt_length > 0)
        erase_line(prompt_length + static_cast<int>(door.command_line.size()));
    else
        newline();
    // " NS" (or ";NS") ending the line asks for non-stop output.
    std::size_t at = door.command_line.find(" NS");
    if (at == Str255::npos) at = door.command_line.find(";NS");
    if (at != Str255::npos && at + 3 == door.command_line.size()) {
        door.command_line.truncate(at);
        door.line_count = line_count_non_stop;
    }
}

void read_command() {
    get_command(0);
}

void show_prompt(std::string_view prompt, std::string_view suffix) {
    display_yellow(shown_part(prompt));
    display_char(' ');
    display_green(shown_part(suffix));
}

void prompt_command(std::string_view prompt, std::string_view suffix) {
    do {
        show_prompt(prompt, suffix);
        get_command(0);
    } while (door.line_count >= line_count_cancelled && !door.exit_pending);
}

void prompt_or_none(std::string_view prompt, std::string_view suffix) {
    Str255 whole(suffix);
    whole += "(Enter)=none? ";
    prompt_command(prompt, whole.view());
}

Str<128> take_word(Str255& text) {
    trim_left(text);
    std::size_t end = 0;
    while (end < text.size() && !is_word_end(text.code(end))) ++end;
    Str<128> word(text.view().substr(0, end));
    text.erase(0, end < text.size() ? end + 1 : end);
    return word;
}

void next_word() {
    door.current_word = take_word(door.command_line);
}

void force_enter() {
    door.type_ahead = "\r";
    door.line_count = line_count_cancelled;
}
