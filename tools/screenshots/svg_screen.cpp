// The text screen as SVG. Every number written is an integer and every element comes
// from the cells in row order, so the output is byte-identical for the same screen.
#include "tools/screenshots/svg_screen.h"

#include "platform/video/cp437.h"

namespace screenshots {

namespace {

constexpr int kWidth = video::kColumns * kCellWidth;
constexpr int kHeight = video::kRows * kCellHeight;

// The fonts tried in order; every one has the box-drawing and block characters.
constexpr const char* kFontStack =
    "'DejaVu Sans Mono', 'Cascadia Mono', Consolas, 'Liberation Mono', Menlo, monospace";

// The PC's text colours, as its adapter draws them (colour 6 is brown, not dark yellow).
constexpr const char* kPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// The attribute byte: foreground in the low four bits, background in the next three,
// blink in the top bit (the adapter's blink mode, as the local console sets it).
int foreground(std::uint8_t attr) {
    return attr & 0x0F;
}
int background(std::uint8_t attr) {
    return (attr >> 4) & 0x07;
}
bool blinking(std::uint8_t attr) {
    return (attr & 0x80) != 0;
}

// A glyph as SVG text: the three characters XML reserves in text are escaped.
void append_glyph(std::string& out, std::uint8_t byte) {
    char32_t c = video::cp437_glyph(byte);
    switch (c) {
        case U'&':
            out += "&amp;";
            return;
        case U'<':
            out += "&lt;";
            return;
        case U'>':
            out += "&gt;";
            return;
        default:
            video::append_utf8(out, c);
    }
}

bool blank(std::uint8_t byte) {
    return video::cp437_glyph(byte) == U' ';
}

// Background rectangles: one per stretch of a row with the same background, black
// (the page itself) left out.
void append_backgrounds(std::string& out, const video::Cell* row, int y) {
    for (int start = 0; start < video::kColumns;) {
        int bg = background(row[start].attr);
        int end = start + 1;
        while (end < video::kColumns && background(row[end].attr) == bg) ++end;
        if (bg != 0) {
            out += "<rect x=\"" + std::to_string(start * kCellWidth) + "\" y=\"" +
                   std::to_string(y * kCellHeight) + "\" width=\"" +
                   std::to_string((end - start) * kCellWidth) + "\" height=\"" +
                   std::to_string(kCellHeight) + "\" fill=\"" + kPalette[bg] + "\"/>\n";
        }
        start = end;
    }
}

// Text runs: one per stretch of a row with the same attribute, its blanks at either end
// left out. Every glyph gets its own x, so the run keeps to its cells whatever the font's
// advance and whatever the renderer makes of textLength.
void append_texts(std::string& out, const video::Cell* row, int y) {
    for (int start = 0; start < video::kColumns;) {
        std::uint8_t attr = row[start].attr;
        int end = start + 1;
        while (end < video::kColumns && row[end].attr == attr) ++end;
        int first = start;
        int last = end;
        while (first < last && blank(row[first].ch)) ++first;
        while (last > first && blank(row[last - 1].ch)) --last;
        if (first < last) {
            out += "<text x=\"";
            for (int c = first; c < last; ++c) {
                if (c > first) out += ' ';
                out += std::to_string(c * kCellWidth);
            }
            out += "\" y=\"" + std::to_string(y * kCellHeight + kBaseline) + "\" fill=\"" +
                   kPalette[foreground(attr)] + "\"";
            if (blinking(attr)) out += " class=\"blink\"";
            out += ">";
            for (int c = first; c < last; ++c) append_glyph(out, row[c].ch);
            out += "</text>\n";
        }
        start = end;
    }
}

}  // namespace

std::string render_svg(const video::TextScreen& screen) {
    const std::string width = std::to_string(kWidth);
    const std::string height = std::to_string(kHeight);
    std::string out;
    out.reserve(64 * 1024);
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
           "\" viewBox=\"0 0 " + width + " " + height + "\" font-family=\"" + kFontStack +
           "\" font-size=\"" + kFontSize + "\" xml:space=\"preserve\">\n";
    out +=
        "<style>text{white-space:pre}"
        ".blink{animation:blink 1s step-end infinite}"
        "@keyframes blink{50%{opacity:0}}</style>\n";
    out +=
        "<rect width=\"" + width + "\" height=\"" + height + "\" fill=\"" + kPalette[0] + "\"/>\n";
    for (int r = 0; r < video::kRows; ++r) append_backgrounds(out, screen.cells[r], r);
    for (int r = 0; r < video::kRows; ++r) append_texts(out, screen.cells[r], r);
    out += "</svg>\n";
    return out;
}

}  // namespace screenshots
