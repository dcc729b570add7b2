// Caller output. Owns display(), the one route of every character the door shows: to
// the caller's line, the debug log, the printer and the local screen, with the local
// keyboard polled once per text. Around it: the line end with its line count, the
// cursor and clear-screen sequences, and the colour codes with their one-entry cache.
#include "doorkit/io/caller_output.h"

#include <limits>

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/serial.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"

namespace {

constexpr char kEsc = '\x1B';
constexpr char kBel = '\a';
constexpr int kScreenColumns = 80;
constexpr int kSplitBelowRow = 20;  // lines are split for the local screen below this row
constexpr int kLastWindowRow = 23;  // the row above the status line

// How the debug log copy of a text is made.
enum class LogCopy { as_is, masked };

// What the caller typed, as the copies outside the call show it: each visible character
// as '*' (what callers type includes card numbers).
Str255 masked_copy(std::string_view text) {
    Str255 masked(text);
    for (std::size_t i = 0; i < masked.size(); ++i)
        if (masked.code(i) > 32) masked[i] = '*';
    return masked;
}

// The debug log is a plain file: keys the caller typed reach it masked.
void write_debug_log(std::string_view text, LogCopy copy) {
    text_write(door.debug_log, copy == LogCopy::as_is ? text : masked_copy(text).view());
    text_device_flush(door.debug_log);
    io_check();
}

// One local key, taken while output runs: an extended key goes to the sysop key
// dispatcher, Ctrl-K cancels the output, 227 is dropped, the rest waits in type_ahead
// (dropped when type_ahead is full).
void poll_local_key() {
    if (!local_key_waiting(true)) return;
    std::uint8_t key = read_local_key();
    switch (key) {
        case 0:
            read_sysop_key();
            break;
        case 11:
            cancel_output();
            break;
        case 227:
            break;
        default:
            door.type_ahead.push_back(static_cast<char>(key));
            break;
    }
}

// The local copy of a text that is already on its way to the caller.
void mirror_locally(std::string_view text, int column, int row) {
    if (!pcb_switch_on(pcbsys::display) || !door.local_echo) return;
    if (row > kLastWindowRow && door.status_line_shown) {
        local_goto(column, kLastWindowRow);
        console_write("\n");
    }
    if (text.front() == '\n') {
        console_write("\n");
        return;
    }
    // A caller alarm field beginning with a space means the local bell is off.
    if (text.front() == kBel && door.pcb_sys.raw[pcbsys::caller_alarm] == ' ') {
        text.remove_prefix(1);
        if (text.empty()) return;
    }
    dos_stdout_write(text);
    dos_stdout_flush();
}

void send_everywhere(std::string_view text, LogCopy copy, int column, int row) {
    if (!door.local_connection) send_text(text);
    if (door.debug_log_open) write_debug_log(text, copy);
    if (door.print_echo) print_text(copy == LogCopy::masked ? masked_copy(text).view() : text);
    mirror_locally(text, column, row);
}

// The body of display. Near the bottom of the local screen a text that would cross
// column 80 goes out in pieces that end at the edge, so the local screen never wraps
// mid-text; the caller receives the same bytes in the same order.
void display_text(std::string_view text, LogCopy copy) {
    poll_local_key();
    while (!text.empty()) {
        int column = local_column();
        int row = local_row();
        if (row > kSplitBelowRow && text.size() > 1 &&
            static_cast<int>(text.size()) + column > kScreenColumns) {
            std::size_t n = static_cast<std::size_t>(kScreenColumns - column);
            display_text(text.substr(0, n), copy);
            display_text(text.substr(n, 1), copy);
            text.remove_prefix(n + 1);
            continue;
        }
        send_everywhere(text, copy, column, row);
        return;
    }
}

void display_coloured(const Str<20>& code, std::string_view text) {
    Str255 whole(code);
    whole.append(text);
    display(whole.view());
}

}  // namespace

void display(std::string_view text) {
    display_text(Str255(text).view(), LogCopy::as_is);
}

void display_typed(std::string_view text) {
    display_text(Str255(text).view(), door.secret_input ? LogCopy::masked : LogCopy::as_is);
}

void display_char(char c) {
    display(std::string_view(&c, 1));
}

void newline() {
    uart_throttle();
    display_char('\r');
    display_char('\n');
    // The count stops at its top: a wrap would turn "cancelled" into "non-stop".
    if (door.line_count < std::numeric_limits<std::int16_t>::max()) ++door.line_count;
    check_carrier();
}

void display_line(std::string_view text) {
    display(text);
    newline();
}

void beep() {
    display_char(kBel);
}

void display_spaces(int count) {
    if (count < 0) count = 0;
    display(Str255(static_cast<std::size_t>(count), ' ').view());
}

void erase_line(int width) {
    if (door.ansi_graphics) {
        display("\r\x1B[K");
    } else {
        display_char('\r');
        display_spaces(width);
        display_char('\r');
    }
    reset_colour();
}

void position_cursor(int column, int row) {
    Str<20> seq(std::string_view(&kEsc, 1));
    seq += "[";
    seq += long_to_text(row);
    seq += ";";
    seq += long_to_text(column);
    seq += "f";
    display(seq.view());
}

// ANSI.SYS and BBS terminals home the cursor on ESC[2J; VT100-style terminals (a caller
// on telnet or ssh) do not, so the home position follows explicitly.
void clear_screen() {
    display("\x1B[2J\x1B[H");
}

Str<20> colour_code(int index) {
    Str<20> code;
    if (door.ansi_graphics && index >= 0 && index <= 8) {
        code = std::string_view(&kEsc, 1);
        code += "[";
        code += door.colour_table[index];
        code += "m";
    }
    if (code == door.last_colour_code) return Str<20>();
    door.last_colour_code = code;
    return code;
}

Str<20> colour_red() {
    return colour_code(1);
}
Str<20> colour_green() {
    return colour_code(2);
}
Str<20> colour_yellow() {
    return colour_code(3);
}
Str<20> colour_magenta() {
    return colour_code(5);
}
Str<20> colour_cyan() {
    return colour_code(6);
}
Str<20> colour_white() {
    return colour_code(7);
}
Str<20> colour_plain() {
    return colour_code(8);
}

void display_red(std::string_view text) {
    display_coloured(colour_red(), text);
}
void display_green(std::string_view text) {
    display_coloured(colour_green(), text);
}
void display_yellow(std::string_view text) {
    display_coloured(colour_yellow(), text);
}
void display_magenta(std::string_view text) {
    display_coloured(colour_magenta(), text);
}
void display_cyan(std::string_view text) {
    display_coloured(colour_cyan(), text);
}
void display_white(std::string_view text) {
    display_coloured(colour_white(), text);
}

void reset_colour() {
    display(colour_code(0).view());
}

// A log whose file is still open (the flag was only suspended) is taken up again
// rather than opened a second time.
void open_debug_log() {
    if (door.debug_log.mode != TextMode::closed) {
        door.debug_log_open = true;
        return;
    }
    assign_text_file(door.debug_log, door.debug_log_name.view());
    text_append(door.debug_log);
    door.debug_log_open = io_result() == 0;
}

// The flag drops first, so that the fatal path a failed close leads to does not write
// to the log again.
void close_debug_log() {
    if (!door.debug_log_open) return;
    door.debug_log_open = false;
    text_close(door.debug_log);
    io_check();
}
