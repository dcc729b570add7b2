// The door's 80x25 text screen as an SVG picture: a black page of exactly 80x25 cells,
// one rectangle per stretch of cells with the same non-black background, one text run per
// stretch of cells with the same attribute (its blanks at either end left out), the cells'
// CP437 glyphs as their Unicode characters, the PC's sixteen colours, and blink as a
// class that a small animation makes flash. Pure: the same screen gives the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/video/screen.h"

namespace screenshots {

// One cell of the picture, in SVG user units. The font size gives a monospace font's
// usual advance of 0.6 em one cell's width, and its block characters (1.16 em high in
// DejaVu Sans Mono) a little more than a cell's height, so blocks meet without seams.
constexpr int kCellWidth = 10;
constexpr int kCellHeight = 19;
constexpr const char* kFontSize = "16.6";
constexpr int kBaseline = 15;  // from the top of a cell

// The whole picture of a screen (its cells; the cursor is not drawn).
std::string render_svg(const video::TextScreen& screen);

}  // namespace screenshots
