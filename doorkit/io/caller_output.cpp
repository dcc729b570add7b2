// Caller output. Owns display(), the one route of every character the door shows: to
// the caller's line, the debug log, the printer and the local screen, with the local
// keyboard polled once per text. Around it: the line end with its line count, the
// cursor and clear-screen sequences, and the colour codes with their one-entry cache.
#include "doorkit/io/caller_output.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/serial.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/sysop/sysop_keys.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/files.h"

namespace {

constexpr char kEsc = '\x1B';
constexpr char kBel = '\a';
constexpr int kScreenColumns = 80;
constexpr int kSplitBelowRow = 20;  // lines are split for the local screen below this row
constexpr int kLastWindowRow = 23;  // the row above the status line

// How the debug log copy of a text is made.
enum class LogCopy { as_is, masked };

// An output block: the caller's copy of many texts gathered for one send, and the local
// copies of its plain texts held back so that a long run of plain lines is drawn only as
// far as it can still be seen. A local item is a piece of the gathered bytes, or a whole
// plain line: its text, then its CR and LF.
struct OutputBlock {
    bool open = false;
    std::string bytes;  // what the caller is to receive
    struct LocalItem {
        std::uint32_t at;
        std::uint32_t size;
        bool line = false;  // the CR and LF after the text belong to it
    };
    std::vector<LocalItem> local;  // plain texts, CRs and LFs not yet on the local screen
    int plain_lines = 0;           // complete plain lines (text, CR, LF) in local
};
OutputBlock block;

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
        case key_ctrl_k:
            cancel_output();
            break;
        case key_call_ending:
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

// The copies that leave the door: the caller's (gathered while a block is open), the
// debug log's and the printer's.
void send_out(std::string_view text, LogCopy copy) {
    if (!door.local_connection) {
        if (block.open)
            block.bytes.append(text);
        else
            send_text(text);
    }
    if (door.debug_log_open) write_debug_log(text, copy);
    if (door.print_echo) print_text(copy == LogCopy::masked ? masked_copy(text).view() : text);
}

// The local copy of a text. Near the bottom of the local screen a text that would cross
// column 80 goes out in pieces that end at the edge, so the local screen never wraps
// mid-text.
void show_locally(std::string_view text) {
    while (!text.empty()) {
        int column = local_column();
        int row = local_row();
        if (row > kSplitBelowRow && text.size() > 1 &&
            static_cast<int>(text.size()) + column > kScreenColumns) {
            std::size_t n = static_cast<std::size_t>(kScreenColumns - column);
            show_locally(text.substr(0, n));
            show_locally(text.substr(n, 1));
            text.remove_prefix(n + 1);
            continue;
        }
        mirror_locally(text, column, row);
        return;
    }
}

// No byte below 32 (no control character, no ESC), eight bytes at a time.
bool is_plain(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if ((w - ones * 0x20) & ~w & highs) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<std::uint8_t>(text[i]) < 0x20) return false;
    return true;
}

// Draws the held-back local copies. A run of plain lines (text, CR, LF, each drawn from
// column 1 on) longer than two windows is drawn from its last window's worth only: the
// lines before it would all scroll out of the window, and after them the cursor stands
// at the start of the window's last row, where it is put instead. The screen ends the
// same, cell for cell.
void draw_held_locally() {
    std::size_t first = 0;
    int window = window_bottom();
    // Only where every LF of the run is drawn and scrolls the window at its last row.
    bool drawn = pcb_switch_on(pcbsys::display) && door.local_echo &&
                 !(door.status_line_shown && window > kLastWindowRow);
    if (drawn && block.plain_lines > 2 * window && local_row() <= window) {
        int skip = block.plain_lines - window;
        auto is = [&](std::size_t i, char c) {
            const OutputBlock::LocalItem& item = block.local[i];
            return !item.line && item.size == 1 && block.bytes[item.at] == c;
        };
        // Up to and with the LF of the last CR LF pair left out.
        for (; first < block.local.size() && skip > 0; ++first)
            if (block.local[first].line || (first > 0 && is(first, '\n') && is(first - 1, '\r')))
                --skip;
        local_goto(1, window);
    }
    const std::string_view bytes(block.bytes);
    for (std::size_t i = first; i < block.local.size(); ++i) {
        const OutputBlock::LocalItem& item = block.local[i];
        show_locally(bytes.substr(item.at, item.size));
        if (!item.line) continue;
        show_locally(bytes.substr(item.at + item.size, 1));
        show_locally(bytes.substr(item.at + item.size + 1, 1));
    }
    block.local.clear();
    block.plain_lines = 0;
}

// Holds back the local copy of a plain text, a CR or an LF while a block is open; true
// when it was held (the text already sits at the end of the gathered bytes).
bool hold_locally(std::string_view text) {
    if (!block.open || door.local_connection || text.empty()) return false;
    bool line_end = text.size() == 1 && (text[0] == '\r' || text[0] == '\n');
    if (!line_end && !is_plain(text)) return false;
    auto at = static_cast<std::uint32_t>(block.bytes.size() - text.size());
    // A plain line is complete at its LF when the texts before it since the last LF
    // were plain too and its CR came right before the LF.
    if (text[0] == '\n' && text.size() == 1 && !block.local.empty()) {
        const OutputBlock::LocalItem& last = block.local.back();
        if (!last.line && last.size == 1 && block.bytes[last.at] == '\r') ++block.plain_lines;
    }
    block.local.push_back({at, static_cast<std::uint32_t>(text.size())});
    return true;
}

// The body of display.
void display_text(std::string_view text, LogCopy copy) {
    if (!block.open) poll_local_key();
    if (text.empty()) return;
    send_out(text, copy);
    if (copy == LogCopy::masked && door.local_secrets_masked && !door.local_connection) {
        if (block.open && !block.local.empty()) draw_held_locally();
        show_locally(masked_copy(text).view());
        return;
    }
    if (hold_locally(text)) return;
    if (block.open && !block.local.empty()) draw_held_locally();
    show_locally(text);
}

void display_coloured(const Str<20>& code, std::string_view text) {
    Str255 whole(code);
    whole.append(text);
    display(whole.view());
}

}  // namespace

// The text is copied first (a text of the kit's state may change while it is shown, as
// type_ahead does when a local key is taken); inside a block no key is taken, so the
// texts of a displayed file are shown where they lie.
void display(std::string_view text) {
    if (block.open) {
        display_text(text.substr(0, Str255::capacity), LogCopy::as_is);
        return;
    }
    display_text(Str255(text).view(), LogCopy::as_is);
}

void display_typed(std::string_view text) {
    display_text(Str255(text).view(), door.secret_input ? LogCopy::masked : LogCopy::as_is);
}

void display_char(char c) {
    display(std::string_view(&c, 1));
}

// In a block, the room in the transmit queue and carrier are seen to once, when the
// block is sent.
void newline() {
    if (!block.open) uart_throttle();
    if (block.open && !door.local_connection && !door.debug_log_open && !door.print_echo) {
        // The usual line end of a displayed file: what display does for the CR and then
        // the LF (gathered for the caller, both held back for the local screen, the line
        // complete), in one step.
        const auto at = static_cast<std::uint32_t>(block.bytes.size());
        block.bytes.append("\r\n");
        block.local.push_back({at, 1});
        block.local.push_back({at + 1, 1});
        ++block.plain_lines;
    } else {
        display_char('\r');
        display_char('\n');
    }
    // The count stops at its top: a wrap would turn "cancelled" into "non-stop".
    if (door.line_count < std::numeric_limits<std::int16_t>::max()) ++door.line_count;
    if (!block.open) check_carrier();
}

// What display() and newline() do for a plain text and its line end in a block with no
// copy but the caller's and the local screen's: gathered for the caller, held back for
// the local screen as one item, the line complete.
bool display_plain_line(std::string_view text) {
    if (!block.open || door.local_connection || door.debug_log_open || door.print_echo)
        return false;
    const auto at = static_cast<std::uint32_t>(block.bytes.size());
    const auto size = static_cast<std::uint32_t>(text.size());
    block.bytes.append(text);
    block.bytes.append("\r\n");
    block.local.push_back({at, size, true});
    ++block.plain_lines;
    if (door.line_count < std::numeric_limits<std::int16_t>::max()) ++door.line_count;
    return true;
}

void begin_output_block() {
    block.open = true;
    block.bytes.clear();
    block.local.clear();
    block.plain_lines = 0;
}

std::size_t output_block_size() {
    return block.bytes.size();
}

void end_output_block() {
    if (!block.open) return;
    if (!block.local.empty()) draw_held_locally();
    block.open = false;
    if (!block.bytes.empty()) send_text_block(block.bytes);
    block.bytes.clear();
    poll_local_key();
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
    // The log holds the caller's name, address and phone: a new one is its owner's only.
    dos::DosResult made = dos::create_private_file(door.debug_log.name.view());
    if (made.ok()) dos::close_file(static_cast<int>(made.value));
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
