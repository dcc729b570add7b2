// quorsetup's text screen: an 80x25 grid of code page 437 cells with a cursor and a
// current attribute, kept like PC video memory, plus the key reader that turns what the
// terminal sends into PC key codes. A presenter on ncursesw shows the grid on a real
// terminal; with no terminal opened (the unit tests) keys come from a queue instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

inline constexpr int screen_cols = 80;
inline constexpr int screen_rows = 25;
// The dialogue never uses row 25, so the common 80x24 terminal is enough.
inline constexpr int required_rows = 24;

// Ordinary keys give their character code; extended keys give scan code + 142.
enum KeyCode : int {
    key_ctrl_c = 3,
    key_ctrl_e = 5,
    key_bell = 7,
    key_backspace = 8,
    key_enter = 13,
    key_escape = 27,
    key_f1 = 201,
    key_f10 = 210,
    key_home = 213,
    key_up = 214,
    key_page_up = 215,
    key_left = 217,
    key_right = 219,
    key_end = 221,
    key_down = 222,
    key_page_down = 223,
    key_insert = 224,
    key_delete = 225,
    key_unknown = 0x1000,  // a key without a PC code; it beeps wherever it is typed
};

// The PC's sixteen text colours; bit 3 is the intensity bit.
enum Colour : std::uint8_t {
    colour_black = 0,
    colour_green = 2,
    colour_cyan = 3,
    colour_light_grey = 7,
    colour_light_green = 10,
    colour_light_cyan = 11,
    colour_light_red = 12,
    colour_yellow = 14,
};

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = colour_light_grey;
};

struct ConsoleState {
    Cell cells[screen_rows][screen_cols];
    int cursor_col = 1;  // 1-based, as the cursor is addressed
    int cursor_row = 1;
    std::uint8_t attr = colour_light_grey;
    bool terminal_open = false;
    std::vector<int> queued_keys;  // test keys, read while no terminal is open
    std::size_t next_queued = 0;
    int beeps = 0;
    void (*on_key_wait)() = nullptr;  // tests: called each time a queued key is read
};
extern ConsoleState console;

// Opens the terminal for full-screen use; false with a message for the sysop when
// there is no usable terminal or it is smaller than 80x25.
bool console_open(std::string& message);
// Gives the terminal back in the state it was found; safe to call more than once.
void console_close();
// The part of console_close a signal handler may do just before the program ends: put
// the terminal back in its normal modes (nothing is freed).
void console_restore_terminal();
// Tests: a blank screen with no terminal and these keys to read.
void console_reset_for_test(std::vector<int> keys);

void clear_screen();
void clear_to_eol();
void goto_xy(int column, int row);
void text_colour(int colour);
void high_video();
void low_video();
// Writes code page 437 bytes at the cursor; the cursor wraps to the next row after
// column 80 and the screen scrolls below row 25. Byte 7 rings the bell instead.
void write_text(std::string_view cp437);
void write_char(std::uint8_t c);
// Waits for a key; with no terminal open, the next queued key (Enter when none is left).
int read_key();

// The PC key code for what the terminal sent: an ncurses key code (KEY_...), or a plain
// character code.
int pc_key_of_curses_key(int curses_key);
int pc_key_of_character(unsigned character);

// Row text (1-based), code page 437 bytes with trailing blanks cut.
std::string screen_row(int row);

}  // namespace setup
