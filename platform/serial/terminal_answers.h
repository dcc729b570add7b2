// What a caller's terminal answers to the door's questions, taken out of what the caller
// sends: the cursor position report (ESC [ row ; column R) that answers ESC [ 6 n.
// The character set probe asks twice, with one two-byte UTF-8 character drawn between
// the questions: a UTF-8 terminal moves the cursor one column, any other two.
#pragma once

#include <optional>
#include <string>

namespace serial {

struct CursorReport {
    int row = 0;
    int column = 0;
};

// Takes the first complete report out of text; everything else (keys typed meanwhile)
// stays in text in its order. The start of a report that has not come whole yet stays
// too, for the next call with more text appended.
std::optional<CursorReport> take_cursor_report(std::string& text);

// The probe's bytes: the question, and the drawn character followed by the question.
inline constexpr char kCursorQuestion[] = "\x1b[6n";
inline constexpr char kProbeCharacter[] = "\xC3\xA9";  // U+00E9, two bytes in UTF-8

// How many columns the probe character took between the two reports, as the answer:
// true for UTF-8 (one column), false for anything else (a wrap, two columns, no move).
bool probe_says_utf8(const CursorReport& before, const CursorReport& after);

// Puts the cursor back where the first report had it and blanks what was drawn there.
std::string probe_erase(const CursorReport& before);

}  // namespace serial
