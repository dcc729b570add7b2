// Prompts, paging and display files: the standard pause and yes/no dialogues, the
// "More:" page test, the automatic-disconnect warning, the sysop-only delay prompt, and
// the display of text files with their graphics and language variants and macros.
#include "doorkit/io/prompts.h"

#include <cstring>

#include "doorkit/host/door_state.h"
#include "doorkit/host/macros.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/serial.h"
#include "doorkit/sysop/local_commands.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/text_helpers.h"

namespace {

constexpr std::size_t kPieceLength = 128;
// The text is taken in 256-byte blocks; they are read from the disk many at a time, which
// gives the same bytes in the same order with one system call per 64 blocks.
constexpr std::uint16_t kReadSize = 64 * 256;
constexpr char kCtrlZ = 26;
// A displayed file goes out in blocks of this many bytes (or lines) at most; the checks
// between lines (time limit, carrier, Ctrl-K, the sysop's keys, paging) come once per
// block, and a block ends where a page ends, so "More:" comes where it always came.
// On a line slower than the door the blocks end at every line, as the line drains.
// Large blocks mean few hand-overs to the line and few large writes (and few wake-ups
// of the thread that writes them).
constexpr std::size_t kBlockBytes = 131072;
constexpr int kBlockLines = 4096;
// A non-stop display's count starts again at every block's check and, inside a long
// block, once it passes this: it stays below the marks of a cancel.
constexpr int kNonStopRestart = 900;
static_assert(kNonStopRestart + 1 < line_count_cancel_seen);

// The dialogue texts.
constexpr std::string_view kPressEnter = "Press (Enter) to continue:";
constexpr std::string_view kDefaultNo = "(Enter)=no? ";
constexpr std::string_view kDefaultYes = "(Enter)=yes? ";
constexpr std::string_view kMore = "More:";
constexpr std::string_view kMoreSuffix = "(Enter) or (Y)es, (N)o, (NS)non-stop? ";
constexpr std::string_view kDelayPrompt = "(15 second delay) Press (Enter): \a\a";

bool begins_yes_no_quit(const Str255& answer) {
    char c = answer.front();
    return c == 'Y' || c == 'N' || c == 'Q';
}

// One "More:" dialogue; true when the caller wants the output stopped.
bool ask_more() {
    for (;;) {
        show_time_left(false);
        pause_prompt(kMore, kMoreSuffix);
        door.line_count = 1;
        next_word();
        char first = door.current_word.front();
        if (first == 'N' || door.exit_pending) {
            if (door.current_word.code(1) == 'S') {
                door.line_count = line_count_non_stop;
                return false;
            }
            door.line_count = line_count_cancelled;
            return true;
        }
        if (first == '\0' || first == 'Y') return false;
        if (first == 'F') flag_files();
    }
}

// The first existing candidate: the graphics variants (with graphics only), then the
// plain ones, each with the language extension before without it.
// A name of this system is kept whole with its variants; a DOS-form one keeps 50.
bool choose_file(std::string_view name, PathText<50>& chosen) {
    const std::string base(PathText<50>(name).view());
    const std::string language(door.language_ext.view());
    PathText<50> candidates[4];
    int count = 0;
    if (door.ansi_graphics) {
        candidates[count++] = base + "G" + language;
        candidates[count++] = base + "G";
    }
    candidates[count++] = base + language;
    candidates[count++] = base;
    for (int i = 0; i < count; ++i) {
        if (file_exists(candidates[i].view())) {
            chosen = candidates[i];
            return true;
        }
    }
    return false;
}

// A line that starts by clearing the screen or restoring the cursor gives the local
// screen back its full 25 rows and starts a new page.
void reset_window_if_cleared(const Str255& line) {
    if (line.size() <= 3 || line[0] != '\x1B' || line[1] != '[') return;
    if (line[3] != 'J' && line[2] != 'u') return;
    full_window();
    door.status_line_shown = false;
    door.line_count = 0;
}

void flush_line(Str255& line) {
    if (std::memchr(line.data(), '$', line.size())) expand_macros(line);
    reset_window_if_cleared(line);
    display(line.view());
    line.clear();
}

// The lines of the open output block.
int block_lines = 0;

// True when check_more could stop the output or ask "More:" at this line end, so the
// block must end here.
bool page_may_end() {
    if (door.exit_pending || door.line_count >= line_count_cancelled) return true;
    if (door.non_stop) return false;
    int page_length = door.user_rec.raw[users::page_length];
    return page_length > 10 && door.line_count > page_length;
}

// Sends the open block and makes the checks; true when the display is to stop. Otherwise
// the next block is opened.
bool end_block_and_check() {
    end_output_block();
    block_lines = 0;
    if (check_more()) return true;
    begin_output_block();
    return false;
}

// After a line of the file: true when paging asks to stop.
bool line_shown() {
    if (door.non_stop && !door.showing_closing && door.line_count > kNonStopRestart &&
        door.line_count < line_count_cancel_seen)
        door.line_count = 1;
    if (++block_lines < kBlockLines && output_block_size() < kBlockBytes && !page_may_end() &&
        !output_backlog())
        return false;
    return end_block_and_check();
}

// A line end of the file; true when paging asks to stop.
bool end_file_line(Str255& line, int mode) {
    if (mode == 2) {
        if (line.front() == ';') line[0] = ' ';
        display_line(line.view());
        line.clear();
    } else {
        flush_line(line);
        newline();
    }
    return line_shown();
}

// The first byte in [from, to) below 32 (CR, LF, Ctrl-Z, ESC, ...) or '$' (a macro), or
// to; eight bytes at a time.
const std::uint8_t* plain_end(const std::uint8_t* from, const std::uint8_t* to) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    for (; to - from >= 8; from += 8) {
        std::uint64_t w;
        std::memcpy(&w, from, 8);
        const std::uint64_t dollars = w ^ (ones * '$');
        if (((w - ones * 0x20) & ~w & highs) | ((dollars - ones) & ~dollars & highs)) break;
    }
    for (; from < to; ++from)
        if (*from < 0x20 || *from == '$') return from;
    return to;
}

// The first of CR, LF and Ctrl-Z in [from, to), or to.
const std::uint8_t* line_stop(const std::uint8_t* from, const std::uint8_t* to) {
    for (int c : {int{'\r'}, int{'\n'}, int{kCtrlZ}}) {
        const void* hit = std::memchr(from, c, static_cast<std::size_t>(to - from));
        if (hit) to = static_cast<const std::uint8_t*>(hit);
    }
    return to;
}

void show_file_blocks(std::int16_t handle, int mode);

// Shows an open file's bytes in output blocks; returns when the text ends or paging
// stops it.
void show_file_bytes(std::int16_t handle, int mode) {
    begin_output_block();
    block_lines = 0;
    show_file_blocks(handle, mode);
    end_output_block();
}

void show_file_blocks(std::int16_t handle, int mode) {
    Str255 line;
    std::uint8_t block[kReadSize];
    for (;;) {
        std::int32_t got = file_read(handle, block, kReadSize);
        if (got <= 0) break;  // end of file counts as Ctrl-Z
        // Every colour code of the file is really sent: the colour cache is emptied
        // before anything is shown (nothing between two shows reads it).
        door.last_colour_code.clear();
        for (std::int32_t i = 0; i < got;) {
            char c = static_cast<char>(block[i]);
            if (c == '\n') {
                ++i;
                continue;
            }
            if (c == '\r') {
                ++i;
                door.last_colour_code.clear();
                if (end_file_line(line, mode)) return;
                continue;
            }
            if (c == kCtrlZ) {
                door.last_colour_code.clear();
                flush_line(line);
                return;
            }
            // The usual line of a displayed file: plain, no macro, shorter than a piece
            // and ended by CR within this read, shown with its line end in one step.
            if (line.empty() && mode != 2) {
                const std::int32_t limit =
                    std::min(got, i + static_cast<std::int32_t>(kPieceLength));
                const auto end =
                    static_cast<std::int32_t>(plain_end(block + i, block + limit) - block);
                if (end < limit && block[end] == '\r' &&
                    display_plain_line(std::string_view(reinterpret_cast<const char*>(block + i),
                                                        static_cast<std::size_t>(end - i)))) {
                    i = end + 1;
                    door.last_colour_code.clear();
                    if (line_shown()) return;
                    continue;
                }
            }
            // The ordinary bytes up to the next line end, Ctrl-Z or full piece, at once.
            std::int32_t room = static_cast<std::int32_t>(kPieceLength - line.size());
            std::int32_t limit = std::min(got, i + room);
            auto end = static_cast<std::int32_t>(line_stop(block + i, block + limit) - block);
            line.append(std::string_view(reinterpret_cast<const char*>(block + i),
                                         static_cast<std::size_t>(end - i)));
            i = end;
            if (line.size() >= kPieceLength) {
                door.last_colour_code.clear();
                flush_line(line);
                // A text without line ends is still stoppable every block.
                if (output_block_size() >= kBlockBytes && end_block_and_check()) return;
            }
        }
        door.last_colour_code.clear();
    }
    flush_line(line);
}

}  // namespace

void pause_prompt(std::string_view prompt, std::string_view suffix) {
    prompt = prompt.substr(0, 80);
    suffix = suffix.substr(0, 80);
    bool saved_print = door.print_echo;
    bool saved_log = door.debug_log_open;
    door.print_echo = false;
    door.debug_log_open = false;
    show_prompt(prompt, suffix);
    get_command(static_cast<int>(suffix.size() + prompt.size() + 12));
    door.line_count = 1;
    door.print_echo = saved_print;
    // A log the sysop closed during the prompt stays closed.
    door.debug_log_open = saved_log && door.debug_log.mode != TextMode::closed;
}

void press_enter() {
    newline();
    pause_prompt(kPressEnter, "");
    door.current_word.clear();
    door.command_line.clear();
}

void ask_yes_no(std::string_view question, bool default_yes) {
    question = question.substr(0, 80);
    do {
        prompt_command(question, default_yes ? kDefaultYes : kDefaultNo);
        if (door.command_line.empty()) door.command_line = default_yes ? "Y" : "N";
        upper_case(door.command_line);
    } while (!door.exit_pending && !begins_yes_no_quit(door.command_line));
    next_word();
}

bool check_more() {
    // The closing file at an abnormal end: neither the ending call nor a page stops it.
    if (door.showing_closing) return door.line_count >= line_count_cancelled;
    time_limit_check();
    if (door.exit_pending || door.line_count >= line_count_cancelled) return true;
    if (door.non_stop) {
        // No pages: the count starts again so a long text never climbs into the
        // cancelled range (2000 lines would otherwise stop it as if cancelled).
        if (door.line_count > 0) door.line_count = 1;
        return false;
    }
    Str255 saved_line = door.command_line;
    Str255 saved_word = door.current_word;
    int page_length = door.user_rec.raw[users::page_length];
    bool stop = false;
    if (page_length > 10 && door.line_count > page_length) stop = ask_more();
    door.command_line = saved_line;
    door.current_word = saved_word;
    return stop;
}

// The delay exists for a sysop to read the screen: with no screen there is no one.
void delay_prompt() {
    console_write(kDelayPrompt);
    if (!local_screen_shown()) return;
    for (int i = 0; i < 150; ++i) {
        if (local_key_waiting()) return;
        delay_millis(100);
    }
}

void display_file(std::string_view name, int mode) {
    if (check_more()) return;
    PathText<50> chosen;
    if (!choose_file(name, chosen)) return;
    std::int16_t handle = file_open(chosen.view(), 0);
    if (handle < 0) return;
    reset_colour();
    show_file_bytes(handle, mode);
    file_close(handle);
    show_status_line(StatusView::normal);
}

void display_text_file(std::string_view name) {
    display_file(name, 1);
}
