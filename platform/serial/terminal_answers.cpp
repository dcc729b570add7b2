// Cursor position reports taken out of the caller's bytes, and the character set
// probe's judgement and clean-up.
#include "platform/serial/terminal_answers.h"

#include <cctype>

namespace serial {
namespace {

constexpr std::size_t kMaxDigits = 4;  // rows and columns of any real screen

// Reads digits at text[at]; the number, or -1 when there are none or too many.
int number_at(const std::string& text, std::size_t& at) {
    int value = 0;
    std::size_t digits = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        if (++digits > kMaxDigits) return -1;
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    return digits == 0 ? -1 : value;
}

enum class Match { whole, partial, none };

// Whether a report starts at text[at], and where it ends.
Match report_at(const std::string& text, std::size_t at, CursorReport& report, std::size_t& end) {
    std::size_t i = at + 1;
    if (i == text.size()) return Match::partial;
    if (text[i++] != '[') return Match::none;
    const int row = number_at(text, i);
    if (i == text.size()) return row < 0 && i > at + 2 ? Match::none : Match::partial;
    if (row < 0 || text[i++] != ';') return Match::none;
    const int column = number_at(text, i);
    if (i == text.size()) return Match::partial;
    if (column < 0 || text[i] != 'R') return Match::none;
    report = CursorReport{row, column};
    end = i + 1;
    return Match::whole;
}

}  // namespace

std::optional<CursorReport> take_cursor_report(std::string& text) {
    for (std::size_t at = text.find('\x1b'); at != std::string::npos;
         at = text.find('\x1b', at + 1)) {
        CursorReport report;
        std::size_t end = 0;
        Match m = report_at(text, at, report, end);
        if (m == Match::whole) {
            text.erase(at, end - at);
            return report;
        }
        if (m == Match::partial) return std::nullopt;
    }
    return std::nullopt;
}

bool probe_says_utf8(const CursorReport& before, const CursorReport& after) {
    return after.row == before.row && after.column == before.column + 1;
}

std::string probe_erase(const CursorReport& before) {
    const std::string to =
        "\x1b[" + std::to_string(before.row) + ";" + std::to_string(before.column) + "H";
    return to + "  " + to;
}

}  // namespace serial
