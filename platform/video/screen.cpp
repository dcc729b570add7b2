// The text screen's storage and its BIOS-style operations.
#include "platform/video/screen.h"

#include <algorithm>
#include <iterator>

namespace video {

// Namespace-scope storage, and the default argument of the operations declared in the header, so
// callers that name no screen share this one.
TextScreen screen;

int clamp_row(int row) {
    return std::clamp(row, 0, kRows - 1);
}
int clamp_column(int column) {
    return std::clamp(column, 0, kColumns - 1);
}

void reset_screen(TextScreen& s) {
    for (auto& row : s.cells) std::fill(std::begin(row), std::end(row), Cell{});
    s.cursor_row = 0;
    s.cursor_column = 0;
    ++s.version;
}

// An unchanged position, compared after clamping, returns early and leaves version alone.
void set_cursor(int row, int column, TextScreen& s) {
    row = clamp_row(row);
    column = clamp_column(column);
    if (row == s.cursor_row && column == s.cursor_column) return;
    s.cursor_row = row;
    s.cursor_column = column;
    ++s.version;
}

int cursor_row(const TextScreen& s) {
    return s.cursor_row;
}
int cursor_column(const TextScreen& s) {
    return s.cursor_column;
}

// Off-screen coordinates read the nearest edge cell: (-1, 90) gives row 0, column 79.
Cell cell_at(int row, int column, const TextScreen& s) {
    return s.cells[clamp_row(row)][clamp_column(column)];
}

// Off-screen writes are dropped, since clamping them would overwrite an edge cell.
void put_cell(int row, int column, std::uint8_t ch, std::uint8_t attr, TextScreen& s) {
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
    s.cells[row][column] = Cell{ch, attr};
    ++s.version;
}

void put_run(int row, int column, const std::uint8_t* chars, int count, std::uint8_t attr,
             TextScreen& s) {
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
    // From column 78 a count of 5 becomes 2; a zero or negative count writes nothing.
    count = std::min(count, kColumns - column);
    Cell* cell = &s.cells[row][column];
    for (int i = 0; i < count; ++i) cell[i] = Cell{chars[i], attr};
    ++s.version;
}

void write_char_attr(std::uint8_t ch, std::uint8_t attr, int count, TextScreen& s) {
    // A linear position lets the run wrap: from row 0, column 78, four copies fill columns 78 and
    // 79, then columns 0 and 1 of row 1.
    int pos = s.cursor_row * kColumns + s.cursor_column;
    int end = std::min(pos + std::max(count, 0), kRows * kColumns);
    for (; pos < end; ++pos) s.cells[pos / kColumns][pos % kColumns] = Cell{ch, attr};
    ++s.version;
}

void scroll_up(int top, int left, int bottom, int right, int lines, std::uint8_t attr,
               TextScreen& s) {
    top = clamp_row(top);
    bottom = clamp_row(bottom);
    left = clamp_column(left);
    right = clamp_column(right);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    if (left == 0 && right == kColumns - 1) {
        // Whole rows lie one after the other in memory: one move and one fill.
        Cell* first = &s.cells[top][0];
        std::size_t kept = static_cast<std::size_t>(height - lines) * kColumns;
        // Copying forward is correct although the ranges overlap, because the destination starts
        // before the source. With lines equal to height nothing is copied and the fill blanks the
        // whole window.
        std::copy(first + static_cast<std::size_t>(lines) * kColumns,
                  first + static_cast<std::size_t>(height) * kColumns, first);
        std::fill(first + kept, first + static_cast<std::size_t>(height) * kColumns,
                  Cell{' ', attr});
        ++s.version;
        return;
    }
    // Row by row: rows never overlap, so each is one block copy or one fill.
    for (int r = top; r <= bottom; ++r) {
        // Going from top to bottom reads each source row before it is overwritten. For rows 5 to 9
        // and 2 lines, rows 5 to 7 take rows 7 to 9, and rows 8 and 9 are blanked.
        int from = r + lines;
        Cell* row = &s.cells[r][left];
        if (from <= bottom)
            std::copy(&s.cells[from][left], &s.cells[from][right] + 1, row);
        else
            std::fill(row, row + (right - left + 1), Cell{' ', attr});
    }
    ++s.version;
}

}  // namespace video
