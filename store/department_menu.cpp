// The department menu and the browsing items. The menu is a frame of code page 437
// shade characters in magenta; every framed row puts its right-hand frame with
// position_cursor at column 76, so rows line up whatever the row text holds.
#include "store/department_menu.h"

#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/prompts.h"
#include "doorkit/util/text_helpers.h"
#include "store/store_config.h"
#include "store/store_text.h"

namespace {

constexpr char light = '\xB0';   // light shade
constexpr char medium = '\xB1';  // medium shade
constexpr char dark = '\xB2';    // dark shade
constexpr int frame_column = 76;

int g_row = 1;  // screen row of the line being drawn

void repeat(Str<78>& s, char c, int n) {
    for (int i = 0; i < n; ++i) s.push_back(c);
}

// Five times (3 dark, 3 medium).
void dark_medium_pairs(Str<78>& s) {
    for (int i = 0; i < 5; ++i) {
        repeat(s, dark, 3);
        repeat(s, medium, 3);
    }
}

// Light edges, dark-medium pairs, and a double medium block in the middle: 78 wide.
Str<78> band_one() {
    Str<78> s;
    repeat(s, light, 3);
    dark_medium_pairs(s);
    repeat(s, dark, 3);
    repeat(s, medium, 6);
    dark_medium_pairs(s);
    repeat(s, dark, 3);
    repeat(s, light, 3);
    return s;
}

Str<78> band_three() {
    Str<78> s;
    repeat(s, light, 3);
    for (int i = 0; i < 5; ++i) {
        repeat(s, ' ', 3);
        repeat(s, medium, 3);
    }
    s += "   ";
    s.push_back(medium);
    s += "    ";
    s.push_back(medium);
    for (int i = 0; i < 5; ++i) {
        repeat(s, ' ', 3);
        repeat(s, medium, 3);
    }
    repeat(s, ' ', 3);
    repeat(s, light, 3);
    return s;
}

Str255 light_edge() {
    return colour_magenta() + std::string_view("\xB0\xB0\xB0");
}

// Sends the right-hand frame of the current row and moves to the next row.
void close_row() {
    position_cursor(frame_column, g_row);
    display_line(light_edge().view());
    ++g_row;
}

// The row's text is built only once its left edge has been sent: the colour cache
// answers by what it handed out last, so a text built earlier would leave the right
// edge without its magenta.
template <typename BuildText>
void framed_row(BuildText build_text) {
    display(light_edge().view());
    Str255 text = build_text();
    if (!text.empty()) display(text.view());
    close_row();
}

void framed_row() {
    framed_row([] { return Str255(); });
}

// Number right-aligned in four characters.
Str<8> number_4(int n) {
    Str<8> s = int_to_text(static_cast<std::int16_t>(n));
    while (s.size() < 4) s.insert(0, " ");
    return s;
}

// The name with spaces appended to at least 30 characters; always at least one.
Str<40> padded_name(const Str<30>& name) {
    Str<40> s(name);
    do s.push_back(' ');
    while (s.size() < 30);
    return s;
}

void read_department_choice() {
    Str255 question =
        colour_magenta() + std::string_view("Enter the Department # you wish to visit, or [");
    question += colour_white();
    question += "Q";
    question += colour_magenta();
    question += "]uit ";
    question += colour_white();
    question += " \xAF ";
    prompt_command(question.view(), "");
    StoreSession& s = store_session;
    s.quit_requested = door.command_line == "Q";
    s.current_department = text_to_int(door.command_line.view());
    s.selection_invalid =
        s.current_department < 1 || s.current_department > store_config.department_count;
}

void show_department_file(std::string_view name, bool stop_on_exit) {
    clear_screen();
    display_text_file(department_file(name).view());
    if (stop_on_exit && door.exit_pending) return;
    press_enter();
}

}  // namespace

Str<78> frame_band(int n) {
    if (n == 3) return band_three();
    Str<78> s = band_one();
    if (n == 2) s[37] = s[38] = ' ';
    return s;
}

Str255 department_row(int d) {
    Str255 text;
    for (int slot = d; slot <= d + 1 && slot <= max_departments; ++slot) {
        const Department& dep = department(slot);
        if (dep.name.empty()) continue;
        text += colour_yellow();
        text += number_4(slot);
        text += slot == d ? "  " : "   ";
        text += colour_green();
        text += padded_name(dep.name);
    }
    return text;
}

Str<50> department_file(std::string_view name) {
    Str<50> s(department(store_session.current_department).location);
    s += name;
    return s;
}

void department_menu() {
    StoreSession& s = store_session;
    clear_screen();
    // The frame's right edge is placed by row number, so the rows must start at the top:
    // ANSI.SYS homes the cursor on a screen clear, most callers' terminals do not.
    position_cursor(1, 1);
    g_row = 1;
    for (int band = 1; band <= 3; ++band) {
        display_line((colour_magenta() + frame_band(band)).view());
        ++g_row;
    }
    if (store_config.department_count == 1) {
        s.selection_invalid = false;
        s.current_department = 1;
        return;
    }
    framed_row([] { return colour_red() + centred("Quorvale Store  Version 3.6", 73); });
    framed_row([] { return colour_white() + centred("Department Menu", 73); });
    for (int i = 0; i < 2; ++i) framed_row();
    // Each row shows d and d + 1; the rows go on while the right slot is below the count.
    for (int d = 1; d <= store_config.department_count; d += 2)
        framed_row([d] { return department_row(d); });
    for (int i = 0; i < 2; ++i) framed_row();
    newline();
    show_time_left(true);
    if (door.exit_pending) return;
    read_department_choice();
}

void show_descriptions() {
    show_department_file("describ.lst", true);
}
void show_prices() {
    show_department_file("prices.lst", true);
}
void show_how_to_order() {
    show_department_file("howto.lst", false);
}
