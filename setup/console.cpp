// The grid is the truth; the presenter copies changed cells to ncursesw just before the
// program waits for a key or rings the bell, so drawing is batched, never per character.
#include "setup/console.h"

#include <langinfo.h>
#include <ncurses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace setup {

ConsoleState console;

namespace {

// Code page 437, upper half (128..255), as Unicode code points.
constexpr char16_t cp437_upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::uint8_t fill_block = 176;  // ░

// Terminal keys (ncurses codes) to PC key codes. Several terminfo names stand for the
// same PC key: keypad Home/End arrive as KEY_A1/KEY_C1, VT220 terminals send Find/Select.
struct KeyMapping {
    int curses_key;
    int pc_key;
};
const KeyMapping key_map[] = {
    {KEY_HOME, key_home},       {KEY_FIND, key_home},           {KEY_A1, key_home},
    {KEY_END, key_end},         {KEY_SELECT, key_end},          {KEY_C1, key_end},
    {KEY_UP, key_up},           {KEY_DOWN, key_down},           {KEY_LEFT, key_left},
    {KEY_RIGHT, key_right},     {KEY_PPAGE, key_page_up},       {KEY_A3, key_page_up},
    {KEY_NPAGE, key_page_down}, {KEY_C3, key_page_down},        {KEY_IC, key_insert},
    {KEY_DC, key_delete},       {KEY_BACKSPACE, key_backspace}, {KEY_ENTER, key_enter},
};

bool utf8_terminal = false;
bool use_bright_colours = false;
Cell shown[screen_rows][screen_cols];  // what the terminal shows now
bool shown_valid = false;
SCREEN* curses_screen = nullptr;

void scroll_up() {
    for (int r = 1; r < screen_rows; ++r)
        std::memcpy(console.cells[r - 1], console.cells[r], sizeof console.cells[r]);
    for (auto& cell : console.cells[screen_rows - 1]) cell = Cell{' ', console.attr};
}

void advance_cursor() {
    if (++console.cursor_col > screen_cols) {
        console.cursor_col = 1;
        if (++console.cursor_row > screen_rows) {
            console.cursor_row = screen_rows;
            scroll_up();
        }
    }
}

attr_t curses_attributes(std::uint8_t attr, short& pair) {
    const int fg = attr & 0x0F;
    if (use_bright_colours) {
        pair = static_cast<short>(fg + 1);
        return A_NORMAL;
    }
    pair = static_cast<short>((fg & 7) + 1);
    return (fg & 8) ? A_BOLD : A_NORMAL;
}

void draw_cell(int r, int c, const Cell& cell) {
    short pair = 0;
    attr_t attrs = curses_attributes(cell.attr, pair);
    if (!has_colors()) pair = 0;
    cchar_t out;
    if (cell.ch >= 128 && !utf8_terminal) {
        // Without UTF-8 the block fill is the terminal's checker board; others show '?'.
        chtype alt = cell.ch == fill_block ? ACS_CKBOARD : '?';
        mvaddch(r, c, alt | attrs | COLOR_PAIR(pair));
        return;
    }
    wchar_t wc[2] = {static_cast<wchar_t>(' '), 0};
    if (cell.ch >= 128)
        wc[0] = static_cast<wchar_t>(cp437_upper[cell.ch - 128]);
    else if (cell.ch == 127)
        wc[0] = 0x2302;  // ⌂
    else if (cell.ch >= 32)
        wc[0] = static_cast<wchar_t>(cell.ch);
    setcchar(&out, wc, attrs, pair, nullptr);
    mvadd_wch(r, c, &out);
}

// Copies the cells that changed since the last call to the terminal and places the cursor.
void present() {
    if (!console.terminal_open) return;
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) {
            const Cell& cell = console.cells[r][c];
            if (shown_valid && shown[r][c].ch == cell.ch && shown[r][c].attr == cell.attr) continue;
            // The bottom-right cell would scroll some terminals; ncurses handles it with
            // insert mode, so it is drawn like any other.
            draw_cell(r, c, cell);
            shown[r][c] = cell;
        }
    shown_valid = true;
    move(console.cursor_row - 1, console.cursor_col - 1);
    refresh();
}

// Code page 437 is shown as Unicode when the locale is UTF-8; otherwise the block fill
// falls back to the terminal's own checker-board glyph.
void choose_locale() {
    std::setlocale(LC_ALL, "");
    utf8_terminal = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void init_colours() {
    if (!has_colors()) return;
    start_color();
    static const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                          COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    use_bright_colours = COLORS >= 16 && COLOR_PAIRS > 16;
    const int count = use_bright_colours ? 16 : 8;
    for (int i = 0; i < count; ++i) {
        short fg = static_cast<short>(pc_to_curses[i & 7] + ((i & 8) ? 8 : 0));
        init_pair(static_cast<short>(i + 1), fg, COLOR_BLACK);
    }
}

bool terminal_size(int& cols, int& rows) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

}  // namespace

int pc_key_of_curses_key(int key) {
    if (key >= KEY_F(1) && key <= KEY_F(10)) return key_f1 + (key - KEY_F(1));
    for (const auto& m : key_map)
        if (m.curses_key == key) return m.pc_key;
    return key_unknown;
}

// Plain characters: Enter may come as CR or LF, and Backspace as DEL (127) on most
// terminals, so 127 is Backspace here and cannot be typed as a character.
int pc_key_of_character(unsigned ch) {
    if (ch == '\r' || ch == '\n') return key_enter;
    if (ch == 127 || ch == 8) return key_backspace;
    if (ch < 128) return static_cast<int>(ch);
    return key_unknown;
}

namespace {

// Two short lines, so that even a narrow terminal shows them whole.
std::string too_small_message(int cols, int rows) {
    return "quorsetup needs a screen of at least " + std::to_string(screen_cols) + "x" +
           std::to_string(required_rows) + "; this one is " + std::to_string(cols) + "x" +
           std::to_string(rows) + ".\nEnlarge the window and start quorsetup again.";
}

}  // namespace

bool console_open(std::string& message) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        message = "quorsetup must be run on a terminal.";
        return false;
    }
    int cols = 0, rows = 0;
    if (terminal_size(cols, rows) && (cols < screen_cols || rows < required_rows)) {
        message = too_small_message(cols, rows);
        return false;
    }
    choose_locale();
    curses_screen = newterm(nullptr, stdout, stdin);
    if (curses_screen == nullptr) {
        message = "quorsetup cannot use this terminal (TERM is not known).";
        return false;
    }
    if (LINES < required_rows || COLS < screen_cols) {
        const int cols_seen = COLS, rows_seen = LINES;
        console_close();
        message = too_small_message(cols_seen, rows_seen);
        return false;
    }
    raw();  // Ctrl-C and Ctrl-E are keys of the field editor, not signals
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(100);  // a lone Esc resolves quickly
    init_colours();
    console.terminal_open = true;
    shown_valid = false;
    clear();
    return true;
}

void console_close() {
    if (curses_screen == nullptr) return;
    endwin();
    delscreen(curses_screen);
    curses_screen = nullptr;
    console.terminal_open = false;
}

void console_restore_terminal() {
    if (curses_screen != nullptr) endwin();
}

void console_reset_for_test(std::vector<int> keys) {
    console = ConsoleState{};
    console.queued_keys = std::move(keys);
}

void clear_screen() {
    for (auto& row : console.cells)
        for (auto& cell : row) cell = Cell{' ', console.attr};
    console.cursor_col = 1;
    console.cursor_row = 1;
}

void clear_to_eol() {
    auto& row = console.cells[console.cursor_row - 1];
    for (int c = console.cursor_col - 1; c < screen_cols; ++c) row[c] = Cell{' ', console.attr};
}

void goto_xy(int column, int row) {
    if (column < 1 || column > screen_cols || row < 1 || row > screen_rows) return;
    console.cursor_col = column;
    console.cursor_row = row;
}

void text_colour(int colour) {
    console.attr = static_cast<std::uint8_t>(colour & 0x0F);
}
void high_video() {
    console.attr |= 0x08;
}
void low_video() {
    console.attr &= static_cast<std::uint8_t>(~0x08);
}

void write_char(std::uint8_t c) {
    if (c == key_bell) {
        ++console.beeps;
        if (console.terminal_open) {
            present();
            beep();
        }
        return;
    }
    console.cells[console.cursor_row - 1][console.cursor_col - 1] = Cell{c, console.attr};
    advance_cursor();
}

void write_text(std::string_view cp437) {
    for (char c : cp437) write_char(static_cast<std::uint8_t>(c));
}

int read_key() {
    if (!console.terminal_open) {
        if (console.on_key_wait != nullptr) console.on_key_wait();
        if (console.next_queued >= console.queued_keys.size()) return key_enter;
        return console.queued_keys[console.next_queued++];
    }
    for (;;) {
        present();
        wint_t ch = 0;
        errno = 0;
        const int kind = get_wch(&ch);
        if (kind == ERR) {
            if (errno == EINTR) continue;
            // The terminal is gone (hang-up, closed input): nothing more can be asked,
            // and a half-answered dialogue must not write a file.
            console_close();
            std::fputs("quorsetup: the terminal was closed; nothing was written.\n", stderr);
            std::exit(1);
        }
        if (kind == KEY_CODE_YES) {
            if (ch == KEY_RESIZE) {
                shown_valid = false;
                continue;
            }
            return pc_key_of_curses_key(static_cast<int>(ch));
        }
        return pc_key_of_character(static_cast<unsigned>(ch));
    }
}

std::string screen_row(int row) {
    std::string out;
    if (row < 1 || row > screen_rows) return out;
    for (const auto& cell : console.cells[row - 1]) out += static_cast<char>(cell.ch);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace setup
