// The sysop's status line: rows 24 and 25 of the local screen, drawn in one of four
// views (normal, help, areas, caller) from the host records and the kit's state.
// Rows 1 to 23 stay the call's scrolling window; the rows are drawn with the window
// opened to the full screen for the moment and closed to row 23 again afterwards.
#include "doorkit/sysop/status_line.h"

#include <string>

#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/serial.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/text_helpers.h"
#include "platform/video/console.h"
#include "platform/video/screen.h"

namespace {

constexpr int window_last_row = 23;
constexpr int status_row = 24;
// Status text stops before the last column: a character written in column 80 of row
// 25 would wrap and scroll the whole screen, status rows included.
constexpr int status_last_column = 79;

// "  Alt-  N=Next ... P=Prt-On   " + the two arrows (CP437 24 and 25) + "=+/-5min  v".
constexpr std::string_view help_text_1 =
    "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v";
constexpr std::string_view help_text_2 =
    "  F3=Print   F4=Page   F5=Shell   F7=Alarm   F8=Logoff   F9=Display  F10=Chat  ";
constexpr std::string_view areas_ruler =
    "      M.........1.........2.........3.........4.........5.........6.........";

bool drawing = false;

// What the last redraw showed and what it was drawn from, so that the key wait's
// periodic redraw is left out when it would draw the same rows again.
struct DrawnRows {
    bool valid = false;
    StatusView view = StatusView::normal;
    bool display_on = true;
    std::string inputs;                     // every value the normal view shows
    Str<8> clock;                           // the time of day it showed
    video::Cell cells[2][video::kColumns];  // rows 24 and 25 as drawn
    std::uint64_t screen_version = 0;       // display off: the screen just cleared
};
DrawnRows drawn;

// Every value the views show except the time of day.
std::string status_inputs() {
    std::string s;
    s.reserve(sizeof door.pcb_sys.raw + sizeof door.user_rec.raw + 128);
    s.append(reinterpret_cast<const char*>(door.pcb_sys.raw), sizeof door.pcb_sys.raw);
    s.append(reinterpret_cast<const char*>(door.user_rec.raw), sizeof door.user_rec.raw);
    for (std::string_view t :
         {door.baud_text.view(), door.user_name.view(), door.product_name.view()}) {
        s.append(t);
        s.push_back('\0');
    }
    s.append(heap_text_value(door.host_cfg.node_number).view());
    s.push_back('\0');
    s.append(std::to_string(door.security_level));
    for (bool b : {door.print_echo, door.debug_log_open, door.host_cfg.network})
        s.push_back(b ? '1' : '0');
    s.push_back(door.activity_code);
    return s;
}

bool rows_as_drawn() {
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < video::kColumns; ++c)
            if (!(video::cell_at(status_row - 1 + r, c) == drawn.cells[r][c])) return false;
    return true;
}

void remember_drawn(StatusView view, bool display_on) {
    drawn.valid = true;
    drawn.view = view;
    drawn.display_on = display_on;
    drawn.inputs = status_inputs();
    drawn.clock = now_text();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < video::kColumns; ++c)
            drawn.cells[r][c] = video::cell_at(status_row - 1 + r, c);
    drawn.screen_version = video::screen.version;
}

// Writes status text, cut where it would pass the last status column.
void status_write(std::string_view text) {
    int room = status_last_column + 1 - local_column();
    if (room <= 0) return;
    if (static_cast<int>(text.size()) > room) text = text.substr(0, static_cast<std::size_t>(room));
    console_write(text);
}

template <std::size_t N>
void status_write(const Str<N>& text) {
    status_write(text.view());
}

void status_line_end() {
    console_write("\r\n");
}

Str255 user_field(int offset, int width) {
    return get_field(door.user_rec.raw, offset, width);
}

Str<8> user_count(int offset) {
    return long_to_text(static_cast<std::uint16_t>(get_int16(door.user_rec.raw, offset)));
}

// Row 24 of every view but help begins with the node number on a network.
void draw_node_prefix() {
    if (door.host_cfg.network) {
        attribute_normal();
        status_write(heap_text_value(door.host_cfg.node_number));
        status_write(" ");
        attribute_reverse();
    } else {
        status_write(" ");
    }
}

void draw_help() {
    status_write(help_text_1);
    status_write(kit_version);
    local_to_column(79);
    status_line_end();
    status_write(help_text_2);
}

void draw_caller() {
    status_write(" ");
    status_write(user_field(users::business_phone, 13));
    status_write(" /  ");
    status_write(user_field(users::home_phone, 13));
    status_write("  E/D: ");
    status_write(user_field(users::expiry_date, 6));
    status_write("  P/W: ");
    status_write("************");  // the password itself is never shown
    local_to_column(79);
    status_line_end();
    status_write("  C1: ");
    status_write(user_field(users::comment1, 30));
    status_write("   C2: ");
    status_write(user_field(users::comment2, 30));
    local_to_column(79);
}

// No conference table is kept, so only conference 0 exists and it is never flagged.
void draw_areas() {
    status_write(areas_ruler);
    local_to_column(79);
    status_line_end();
    status_write(" Areas: ");
    constexpr int highest_conference = 0;
    constexpr std::uint8_t conference_flags[highest_conference + 1] = {0};
    for (int n = 0; n <= highest_conference; ++n)
        status_write((conference_flags[n] & 0x80) ? std::string_view("0123456789").substr(n % 10, 1)
                                                  : std::string_view(" "));
    local_to_column(79);
}

void draw_normal_top() {
    Str255 who = "(" + door.baud_text;
    if (pcb_switch_on(pcbsys::error_corrected)) who += "G";
    who += ") ";
    who += door.user_name;
    who += " - ";
    who += user_field(users::city, 24);
    status_write(who);
    local_to_column(67 - static_cast<int>(door.product_name.size()));
    status_write(door.product_name);
    status_write(" ");
    status_write(get_field(door.pcb_sys.raw, pcbsys::logon_time, 5));
    attribute_blink();
    status_write(get_field(door.pcb_sys.raw, pcbsys::sysop_flag, 1));
    attribute_reverse();
    status_write(now_text());
    status_write(" ");
    status_line_end();
}

void draw_statistics() {
    const std::uint8_t* user = door.user_rec.raw;
    Str255 s = " (" + format_yymmdd(user_field(users::last_date_on, 6).view());
    s += ")  #On=";
    s += user_count(users::times_on);
    s += "  Sec";
    s += int_to_text(user[users::last_conference]);
    s += "=";
    s += int_to_text(door.security_level);
    s += "  Up=";
    s += user_count(users::uploads);
    s += "/";
    s += kilobytes_text(user + users::bytes_up);
    s += "k  Dn=";
    s += user_count(users::downloads);
    s += "/";
    s += kilobytes_text(user + users::bytes_down);
    s += "k";
    status_write(s);
}

void draw_normal_bottom() {
    if (door.security_level > 0) draw_statistics();
    Str<16> s = "  (";
    if (pcb_switch_on(pcbsys::printer)) s += "P";
    if (pcb_switch_on(pcbsys::page_bell)) s += "B";
    if (pcb_switch_on(pcbsys::caller_alarm)) s += "A";
    s += ")";
    if (door.print_echo) s += "P";
    if (door.debug_log_open) s += "F";
    status_write(s);
    local_to_column(66);
    status_write(std::string_view(&door.activity_code, 1));
    status_write(" (Home)=Help ");
}

void draw_view(StatusView view) {
    if (view == StatusView::help) return draw_help();
    draw_node_prefix();
    switch (view) {
        case StatusView::caller:
            return draw_caller();
        case StatusView::areas:
            return draw_areas();
        default:
            break;
    }
    draw_normal_top();
    draw_normal_bottom();
}

}  // namespace

void show_status_line(StatusView view) {
    if (drawing) return;  // a redraw asked for while one is under way
    drawing = true;
    door.status_line_shown = true;
    check_carrier();
    int column = local_column();
    int row = local_row() > window_last_row ? window_last_row : local_row();
    full_window();
    local_goto(1, status_row);
    attribute_reverse();
    bool display_on = pcb_switch_on(pcbsys::display);
    if (!display_on) {
        // With the display off the sysop sees an empty screen, cleared at every redraw.
        attribute_normal();
        column = 1;
        row = 1;
        local_clear_screen();
    } else {
        draw_view(view);
    }
    attribute_normal();
    set_window_bottom(window_last_row);
    local_goto(column, row);
    remember_drawn(view, display_on);
    video::console_present(true);  // the sysop sees the new rows at once
    drawing = false;
}

bool status_line_stale() {
    if (!drawn.valid || drawn.view != StatusView::normal) return true;
    bool display_on = pcb_switch_on(pcbsys::display);
    if (display_on != drawn.display_on) return true;
    if (!display_on) return video::screen.version != drawn.screen_version;
    return drawn.clock != now_text() || !rows_as_drawn() || drawn.inputs != status_inputs();
}

bool status_clock_shown() {
    return video::console_has_terminal() && drawn.valid && drawn.view == StatusView::normal &&
           drawn.display_on;
}

std::int64_t status_clock_due_millis(std::int64_t now) {
    return status_clock_shown() ? 60000 - now % 60000 : -1;
}

bool status_redraw_seen() {
    return video::console_has_terminal() && status_line_stale();
}

bool status_clock_behind() {
    return status_clock_shown() && drawn.clock != now_text();
}

void open_status_line() {
    attribute_normal();
    if (local_row() > window_last_row) console_write("\r\n\r\n");
    set_window_bottom(window_last_row);
    local_goto(1, window_last_row);
    show_status_line(StatusView::normal);
}

void close_status_line() {
    full_window();
    local_goto(1, 25);
    local_clear_to_eol();
    local_goto(1, status_row);
    local_clear_to_eol();
    local_goto(1, window_last_row);
    door.status_line_shown = false;
}
