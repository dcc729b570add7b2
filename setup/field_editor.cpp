// Field editing on the utility's text screen. A field is the prompt, then the value in
// high intensity, then fill characters up to the width and one blank. While a field is
// edited the fill is the block ░; a field that is only shown, or has been accepted, is
// filled with underscores in low intensity.
#include "setup/field_editor.h"

#include <algorithm>
#include <charconv>

#include "setup/console.h"

namespace setup {

namespace {

constexpr std::uint8_t edit_fill = 176;  // ░
constexpr std::uint8_t shown_fill = '_';
constexpr std::size_t max_value = 255;

enum class CharSet { text, integer };

struct Field {
    int column;
    int row;
    std::string_view prompt;
    int width;
    CharSet set;
    int max_length;  // at least width; more makes the field scroll
    int offset = 0;  // the first character of the value in view
};

bool in_set(CharSet set, int key) {
    if (set == CharSet::text) return key >= 32 && key <= 127;
    return key == '-' || (key >= '0' && key <= '9');
}

bool is_function_key(int key) {
    return key >= key_f1 && key <= key_f10;
}

bool is_exit_key(int key) {
    switch (key) {
        case key_enter:
        case key_escape:
        case key_up:
        case key_down:
        case key_page_up:
        case key_page_down:
        case key_ctrl_c:
        case key_ctrl_e:
            return true;
        default:
            return is_function_key(key);
    }
}

// Places the cursor on character i of the value (which is in view). A field wider than
// what is left of its row continues on the next row, as the text written there does.
void goto_value(const Field& f, int i) {
    const int linear = (f.column - 1) + static_cast<int>(f.prompt.size()) + (i - f.offset);
    goto_xy(linear % screen_cols + 1, f.row + linear / screen_cols);
}

// The part of the value in view.
std::string_view visible(const Field& f, const std::string& value) {
    const auto from = std::min(static_cast<std::size_t>(f.offset), value.size());
    return std::string_view(value).substr(from, static_cast<std::size_t>(f.width));
}

bool scrolls(const Field& f) {
    return f.max_length > f.width;
}

void write_fill(std::uint8_t fill, int count) {
    for (int i = 0; i < count; ++i) write_char(fill);
}

void show_field(const Field& f, const std::string& value, int mode) {
    goto_xy(f.column, f.row);
    low_video();
    write_text(f.prompt);
    high_video();
    const auto shown = visible(f, value);
    write_text(shown);
    if (mode == 1) {
        high_video();
        write_fill(edit_fill, f.width - static_cast<int>(shown.size()));
    } else {
        low_video();
        write_fill(shown_fill, f.width - static_cast<int>(shown.size()));
    }
    write_char(' ');
}

// Redraws the value from character `from` (in view) to the end of the field while
// editing.
void redraw_from(const Field& f, const std::string& value, int from) {
    from = std::max(from, f.offset);
    goto_value(f, from);
    high_video();
    const auto shown = visible(f, value);
    const int column = from - f.offset;
    if (static_cast<std::size_t>(column) < shown.size()) write_text(shown.substr(column));
    write_fill(edit_fill, f.width - std::max(column, static_cast<int>(shown.size())));
}

// Scrolls a long value so that character pos is in view, redrawing when it moves.
void keep_in_view(Field& f, const std::string& value, int pos) {
    if (!scrolls(f)) return;
    int offset = f.offset;
    if (pos < offset) offset = pos;
    if (pos >= offset + f.width) offset = pos - f.width + 1;
    if (offset == f.offset) return;
    f.offset = offset;
    redraw_from(f, value, offset);
}

// The accepted look: the value from its start in high intensity, underscores in low
// intensity after it.
void show_accepted(Field& f, const std::string& value) {
    f.offset = 0;
    goto_value(f, 0);
    high_video();
    const auto shown = visible(f, value);
    write_text(shown);
    low_video();
    write_fill(shown_fill, f.width - static_cast<int>(shown.size()));
}

void type_character(Field& f, std::string& value, int& pos, int key) {
    if (pos >= f.max_length || (!scrolls(f) && value.size() >= max_value)) {
        field_beep();
        return;
    }
    const char c = static_cast<char>(key);
    if (static_cast<std::size_t>(pos) >= value.size())
        value.push_back(c);
    else
        value[pos] = c;
    keep_in_view(f, value, pos);
    goto_value(f, pos);
    high_video();
    write_char(static_cast<std::uint8_t>(c));
    ++pos;
}

// Edits value until an exit key; returns that key.
int edit_value(Field& f, std::string& value) {
    int pos = 0;
    bool first_key = true;
    for (;;) {
        const int length = std::min(static_cast<int>(value.size()), f.max_length);
        keep_in_view(f, value, pos);  // the cursor's place, even just past the end
        goto_value(f, pos);
        const int key = read_key();
        const bool was_first = first_key;
        first_key = false;
        if (in_set(f.set, key)) {
            if (was_first) {
                value.clear();
                redraw_from(f, value, 0);
            }
            type_character(f, value, pos, key);
            continue;
        }
        if (is_exit_key(key)) return key;
        switch (key) {
            case key_backspace:
                if (pos == 0) {
                    field_beep();
                } else {
                    --pos;
                    value.erase(static_cast<std::size_t>(pos), 1);
                    redraw_from(f, value, pos);
                }
                break;
            case key_delete:
                if (pos < length) {
                    value.erase(static_cast<std::size_t>(pos), 1);
                    redraw_from(f, value, pos);
                }
                break;
            case key_insert:
                // A full field has no room: inserting would push its last character out.
                if (pos < length) {
                    if (length >= f.max_length) {
                        field_beep();
                    } else {
                        value.insert(static_cast<std::size_t>(pos), 1, ' ');
                        redraw_from(f, value, pos);
                    }
                }
                break;
            case key_home:
                pos = 0;
                break;
            case key_end:
                pos = length;
                break;
            case key_left:
                if (pos == 0) return key_up;
                --pos;
                break;
            case key_right:
                if (pos >= length) return key_down;
                ++pos;
                break;
            default:
                field_beep();
                break;
        }
    }
}

}  // namespace

void field_beep() {
    write_char(key_bell);
}

bool parse_whole_number(std::string_view text, int& number) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') return false;
    int n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc{} || end != last) return false;
    number = n;
    return true;
}

void edit_text_field(int mode, int column, int row, std::string_view prompt, std::string& value,
                     int width, int& exit_key, int max_length) {
    Field f{column, row, prompt, width, CharSet::text, std::max(max_length, width)};
    show_field(f, value, mode);
    exit_key = 0;
    if (mode != 1) return;
    exit_key = edit_value(f, value);
    show_accepted(f, value);
}

void edit_int_field(int mode, int column, int row, std::string_view prompt, int& value, int width,
                    int low, int high, int& exit_key) {
    Field f{column, row, prompt, width, CharSet::integer, width};
    std::string text = std::to_string(value);
    show_field(f, text, mode);
    exit_key = 0;
    if (mode != 1) return;
    for (;;) {
        exit_key = edit_value(f, text);
        int number = 0;
        if (parse_whole_number(text, number) && number >= low && number <= high) {
            value = number;
            show_accepted(f, text);
            return;
        }
        field_beep();
        text = std::to_string(value);
        if (is_function_key(exit_key)) {
            show_accepted(f, text);
            return;
        }
        show_field(f, text, 1);
    }
}

}  // namespace setup
