// The text screen: the PC's 80x25 video memory of page 0 (a CP437 character and an
// attribute byte per cell) and the cursor, as the BIOS video services read and write
// them. It is the truth of the local screen; the terminal presenter only shows it.
// Rows and columns here are 0-based, as the BIOS counts; every accessor clamps.
#pragma once

#include <cstdint>

namespace video {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::uint8_t kDefaultAttribute = 0x07;  // light grey on black

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = kDefaultAttribute;
    bool operator==(const Cell&) const = default;
};

struct TextScreen {
    Cell cells[kRows][kColumns];
    int cursor_row = 0;
    int cursor_column = 0;
    // Bumped by every change, so a presenter can tell that there is something to show.
    std::uint64_t version = 0;
};

// The one screen of the program.
extern TextScreen screen;

int clamp_row(int row);
int clamp_column(int column);

// Blanks every cell in the default attribute and homes the cursor.
void reset_screen(TextScreen& s = screen);

// INT 10h AH=02h / AH=03h: set and read the cursor.
void set_cursor(int row, int column, TextScreen& s = screen);
int cursor_row(const TextScreen& s = screen);
int cursor_column(const TextScreen& s = screen);

// INT 10h AH=08h: the cell at a position.
Cell cell_at(int row, int column, const TextScreen& s = screen);

// INT 10h AH=09h: count copies of ch in attr from the cursor on, the cursor unmoved.
// Copies past the end of the screen are dropped.
void write_char_attr(std::uint8_t ch, std::uint8_t attr, int count = 1, TextScreen& s = screen);
// Writes one cell directly (no cursor involved).
void put_cell(int row, int column, std::uint8_t ch, std::uint8_t attr, TextScreen& s = screen);
// Writes count cells of one row from column on, each chars[i] in attr; cells past the
// row's end are dropped.
void put_run(int row, int column, const std::uint8_t* chars, int count, std::uint8_t attr,
             TextScreen& s = screen);

// INT 10h AH=06h: scrolls the window (inclusive corners) up by lines, filling the new
// lines with blanks in attr; lines 0 (or more than the window holds) blanks it.
void scroll_up(int top, int left, int bottom, int right, int lines, std::uint8_t attr,
               TextScreen& s = screen);

}  // namespace video
