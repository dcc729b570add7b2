// The status line read back from the text screen, column for column, in each view:
// normal (with and without the caller's statistics, on a network), help, areas,
// caller; the display switch off; the cursor and window put back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/sysop/sysop_keys.h"
#include "doorkit/util/bytes.h"
#include "platform/dos/system.h"
#include "platform/video/screen.h"

namespace {

// Row r (1-based) of the local screen, columns 1 to 80.
std::string screen_row(int r) {
    std::string out;
    for (int c = 0; c < video::kColumns; ++c)
        out.push_back(static_cast<char>(video::cell_at(r - 1, c).ch));
    return out;
}

// Takes column first and row second, the reverse of cell_at, and counts both from 1, so
// attr_at(73, 24) reads cell_at(23, 72).
std::uint8_t attr_at(int column, int row) {
    return video::cell_at(row - 1, column - 1).attr;
}

// An 80-column row of blanks with texts placed at 1-based columns.
struct Row {
    std::string text = std::string(80, ' ');
    // Overwrites in place, so the row stays 80 wide only while the text ends by column 80. The 20
    // characters of "Quorval 12:00 13:45 " placed at 60 fill columns 60 to 79. Returning the row
    // lets calls be chained, and a later text covers an earlier one.
    Row& at(int column, std::string_view s) {
        text.replace(static_cast<std::size_t>(column - 1), s.size(), s);
        return *this;
    }
};

class StatusLine : public ::testing::Test {
  protected:
    // Runs once for the suite. The variable has to be set before init_local_console so that it is
    // in place when the console opens.
    static void SetUpTestSuite() {
        setenv("DOOR_CONSOLE", "none", 1);
        init_local_console();
    }
    // NormalViewSwitchesAndFlags also calls this by hand before each case, so it must bear being
    // run repeatedly. The door state is initialised first because the fields below are written on
    // top of it.
    void SetUp() override {
        const char* argv[] = {"quorval", "NONE", "/tmp"};
        init_door_state(3, argv);
        // Pins the time to 13:45, which the expected rows spell out. TearDown releases it.
        dos::set_test_clock({2026, 3, 4, 13, 45, 0, 0});
        video::reset_screen();
        full_window();
        std::uint8_t* sys = door.pcb_sys.raw;
        // Host switches are two-character texts, "-1" for on and " 0" for off. Of the printer,
        // bell and alarm switches just the alarm starts on, hence the lone A in the "(A)" that
        // NormalView expects.
        set_field(sys, pcbsys::display, 2, "-1");
        set_field(sys, pcbsys::printer, 2, " 0");
        set_field(sys, pcbsys::page_bell, 2, " 0");
        set_field(sys, pcbsys::caller_alarm, 2, "-1");
        set_field(sys, pcbsys::error_corrected, 2, " 0");
        set_field(sys, pcbsys::sysop_flag, 1, " ");
        set_field(sys, pcbsys::logon_time, 5, "12:00");
        std::uint8_t* user = door.user_rec.raw;
        set_field(user, users::city, 24, "SPRINGFIELD, IL");
        set_field(user, users::password, 12, "SECRET");
        set_field(user, users::business_phone, 13, "555-111-2222");
        set_field(user, users::home_phone, 13, "555-333-4444");
        set_field(user, users::expiry_date, 6, "271231");
        set_field(user, users::comment1, 30, "FIRST COMMENT");
        set_field(user, users::comment2, 30, "SECOND COMMENT");
        // Stored as year, month, day; the normal view shows it turned round as 01-01-26.
        set_field(user, users::last_date_on, 6, "260101");
        set_int16(user, users::times_on, 42);
        user[users::last_conference] = 3;
        set_int16(user, users::uploads, 5);
        set_int16(user, users::downloads, 9);
        door.baud_text = "2400";
        door.user_name = "JOHN DOE";
        door.product_name = "Quorval";
        door.security_level = 20;
        door.activity_code = '0';
        // The call's window with the cursor in it.
        set_window_bottom(23);
        local_goto(7, 12);
    }
    void TearDown() override { dos::clear_test_clock(); }

    // Checks the window by its effect, since a line end behaves differently in a taller window:
    // with the bottom at 25 the cursor would move on to row 24. The probe scrolls the call's rows,
    // so call this after the other screen checks.
    void expect_cursor_back(int column, int row) {
        EXPECT_EQ(local_column(), column);
        EXPECT_EQ(local_row(), row);
        // The window is rows 1 to 23 again: a line end on row 23 scrolls, rows 24-25 stay.
        std::string row24 = screen_row(24);
        local_goto(1, 23);
        console_write("\r\n");
        EXPECT_EQ(local_row(), 23);
        EXPECT_EQ(screen_row(24), row24);
    }
};

TEST_F(StatusLine, NormalView) {
    show_status_line(StatusView::normal);
    Row top;
    top.at(1, " (2400) JOHN DOE - SPRINGFIELD, IL").at(60, "Quorval 12:00 13:45 ");
    EXPECT_EQ(screen_row(24), top.text);
    Row bottom;
    // The 14 characters from column 66 end in column 79. The leading 0 is the activity code from
    // SetUp.
    bottom.at(1, " (01-01-26)  #On=42  Sec3=20  Up=5/0k  Dn=9/0k  (A)").at(66, "0 (Home)=Help ");
    EXPECT_EQ(screen_row(25), bottom.text);
    // Columns: door name 60-66, log-on time 68-72, sysop flag 73 blinking, time 74-78.
    EXPECT_EQ(attr_at(1, 24), 0x70);
    EXPECT_EQ(attr_at(72, 24), 0x70);
    // 0xF0 is 0x70 plus the blink bit 0x80, so the flag's cell differs from its neighbours on both
    // sides even while the flag is a blank.
    EXPECT_EQ(attr_at(73, 24), 0xF0);
    EXPECT_EQ(attr_at(74, 24), 0x70);
    EXPECT_EQ(attr_at(79, 25), 0x70);
    EXPECT_EQ(attr_at(80, 25), video::kDefaultAttribute);  // never written
    expect_cursor_back(7, 12);
}

TEST_F(StatusLine, NormalViewSwitchesAndFlags) {
    // The setters are lambdas without captures, which convert to plain function pointers; they
    // reach the state through the global door.
    struct Case {
        const char* what;
        void (*set)();
        std::string_view top_from_60;
        std::string_view bottom;
    };
    const Case cases[] = {
        {"all switches on, echo and log",
         [] {
             set_field(door.pcb_sys.raw, pcbsys::printer, 2, "-1");
             set_field(door.pcb_sys.raw, pcbsys::page_bell, 2, "-1");
             door.print_echo = true;
             door.debug_log_open = true;
         },
         "Quorval 12:00 13:45 ", "  (PBA)PF"},
        {"security 0: no statistics",
         [] {
             door.security_level = 0;
             set_field(door.pcb_sys.raw, pcbsys::caller_alarm, 2, " 0");
         },
         "Quorval 12:00 13:45 ", "  ()"},
        {"sysop flag X",
         [] {
             door.security_level = 0;
             door.pcb_sys.raw[pcbsys::sysop_flag] = 'X';
         },
         "Quorval 12:00X13:45 ", "  (A)"},
    };
    for (const Case& c : cases) {
        // Puts the switches back to the fixture's values, so that the printer and bell set by the
        // first case do not show up in the next ones.
        SetUp();
        c.set();
        show_status_line(StatusView::normal);
        EXPECT_EQ(screen_row(24).substr(59), std::string(c.top_from_60) + " ") << c.what;
        // With security 0 the flags start in column 1 and can be compared as a prefix. Otherwise
        // the statistics come before them, so the text is searched for anywhere in the row.
        if (door.security_level == 0)
            EXPECT_EQ(screen_row(25).substr(0, c.bottom.size()), c.bottom) << c.what;
        else
            EXPECT_NE(screen_row(25).find(std::string(c.bottom) + " "), std::string::npos)
                << c.what;
    }
}

TEST_F(StatusLine, ErrorCorrectedLongCityAndOtherDoorName) {
    set_field(door.pcb_sys.raw, pcbsys::error_corrected, 2, "-1");
    door.baud_text = "14400";
    door.user_name = "A VERY LONG CALLER NAME INDEED";  // 30 characters
    door.product_name = "Tarvik";
    set_field(door.user_rec.raw, users::city, 24, "ABCDEFGHIJKLMNOPQRSTUVWX");
    show_status_line(StatusView::normal);
    // The name and city run on; the door name (ending in column 66) covers them.
    Row top;
    // " (14400G) " takes columns 1 to 10, the name 11 to 40 and " - " 41 to 43. The city starts in
    // 44, so 17 letters, A to Q, fit before the door name at 61.
    top.at(1, " (14400G) A VERY LONG CALLER NAME INDEED - ABCDEFGHIJKLMNOPQ")
        .at(61, "Tarvik 12:00 13:45 ");
    EXPECT_EQ(screen_row(24), top.text);
}

TEST_F(StatusLine, NetworkNodeNumber) {
    door.host_cfg.network = true;
    save_heap_text(door.host_cfg.node_number, "3");
    show_status_line(StatusView::normal);
    // The node number takes the place of the leading blank and pushes the bracket from column 2 to
    // column 3. The two columns it adds have their own colour, 0x0F.
    EXPECT_EQ(screen_row(24).substr(0, 9), "3 (2400) ");
    EXPECT_EQ(attr_at(1, 24), 0x0F);
    EXPECT_EQ(attr_at(2, 24), 0x0F);
    EXPECT_EQ(attr_at(3, 24), 0x70);
}

TEST_F(StatusLine, HelpView) {
    show_status_line(StatusView::help);
    // Bytes 0x18 and 0x19 are the up and down arrows of the PC character set. The equals sign ends
    // the second escape, as it is not a hex digit.
    std::string first =
        "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v3.0";
    ASSERT_EQ(first.size(), 74u);
    EXPECT_EQ(screen_row(24), Row().at(1, first).text);
    std::string second =
        "  F3=Print   F4=Page   F5=Shell   F7=Alarm   F8=Logoff   F9=Display  F10=Chat  ";
    EXPECT_EQ(screen_row(25), Row().at(1, second).text);
    // The text is 74 characters long, and painted blanks look like untouched ones in screen_row,
    // so the attribute is what shows how far the row was written.
    EXPECT_EQ(attr_at(78, 24), 0x70);  // blanks up to column 78, then the line end
    EXPECT_EQ(attr_at(79, 24), video::kDefaultAttribute);
    expect_cursor_back(7, 12);
}

TEST_F(StatusLine, CallerViewHidesThePassword) {
    show_status_line(StatusView::caller);
    Row top;
    // Twelve asterisks stand for a six-letter password: they match the width of the field, so the
    // row does not give away the length.
    top.at(1, "  555-111-2222  /  555-333-4444   E/D: 271231  P/W: ************");
    EXPECT_EQ(screen_row(24), top.text);
    Row bottom;
    // Six characters of label and a 30-character comment field fill columns 1 to 36, which puts
    // the second label at 37 however short the first comment is.
    bottom.at(1, "  C1: FIRST COMMENT").at(37, "   C2: SECOND COMMENT");
    EXPECT_EQ(screen_row(25), bottom.text);
    EXPECT_EQ(screen_row(24).find("SECRET"), std::string::npos);
}

TEST_F(StatusLine, AreasView) {
    show_status_line(StatusView::areas);
    Row top;
    // A ruler with its digits ten columns apart: the 1 is in column 18 and the 6 in column 68.
    top.at(1, "       M.........1.........2.........3.........4.........5.........6.........");
    EXPECT_EQ(screen_row(24), top.text);
    EXPECT_EQ(screen_row(25), Row().at(1, " Areas:").text);
    EXPECT_EQ(attr_at(9, 25), 0x70);  // the one blank for conference 0
}

// The caller view fills parts of both rows that the normal view leaves blank, so leftovers would
// show if a view wrote its texts without clearing the rest.
TEST_F(StatusLine, ViewsOverwriteEachOther) {
    show_status_line(StatusView::caller);
    show_status_line(StatusView::normal);
    EXPECT_EQ(screen_row(25).substr(0, 12), " (01-01-26) ");
    EXPECT_EQ(screen_row(24).find("555"), std::string::npos);
    EXPECT_EQ(screen_row(25).find("C2:"), std::string::npos);
}

TEST_F(StatusLine, DisplayOffBlanksTheScreen) {
    console_write("call output");
    set_field(door.pcb_sys.raw, pcbsys::display, 2, " 0");
    show_status_line(StatusView::normal);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen_row(r), std::string(80, ' ')) << r;
    // Unlike the views that are drawn, this one does not return the cursor to column 7, row 12; it
    // ends at the top left.
    EXPECT_EQ(local_column(), 1);
    EXPECT_EQ(local_row(), 1);
}

TEST_F(StatusLine, OpenMakesRoomAndCloseGivesTheRowsBack) {
    // Undoes the window from SetUp, so that the text can stand on row 25, where the status line is
    // about to go.
    full_window();
    local_goto(1, 25);
    console_write("bottom line");
    open_status_line();
    EXPECT_TRUE(door.status_line_shown);
    // The text has moved up two rows, from 25 to 23, and the cursor went with it.
    EXPECT_EQ(screen_row(23).substr(0, 11), "bottom line");
    EXPECT_EQ(screen_row(24).substr(0, 8), " (2400) ");
    EXPECT_EQ(local_row(), 23);
    close_status_line();
    EXPECT_FALSE(door.status_line_shown);
    EXPECT_EQ(screen_row(24), std::string(80, ' '));
    EXPECT_EQ(screen_row(25), std::string(80, ' '));
    // Closing blanks the two rows but does not scroll the text back down, so the cursor stays on
    // row 23.
    EXPECT_EQ(local_row(), 23);
}

TEST_F(StatusLine, LongStatisticsNeverScrollTheScreen) {
    // Minus one sets all 16 bits, and the view reads the count as unsigned, which gives the
    // longest number it can hold.
    set_int16(door.user_rec.raw, users::times_on, -1);  // 65535
    set_int16(door.user_rec.raw, users::uploads, -1);
    set_int16(door.user_rec.raw, users::downloads, -1);
    door.security_level = 32767;
    door.user_rec.raw[users::last_conference] = 255;
    console_write("keep me");
    // Holds row 12, where SetUp left the cursor and "keep me" was written. A scroll during the
    // redraw would move that text to another row.
    std::string row1 = screen_row(12);
    show_status_line(StatusView::normal);
    EXPECT_EQ(screen_row(12), row1);
    EXPECT_EQ(screen_row(25).substr(0, 24), " (01-01-26)  #On=65535  ");
    EXPECT_EQ(screen_row(25).substr(65, 14), "0 (Home)=Help ");
}

// Uses no fixture, so it sets up the door state itself; it checks fields of the host record and
// not the screen.
TEST(SysopSwitches, HostAndSysopFlags) {
    const char* argv[] = {"quorval", "NONE", "/tmp"};
    init_door_state(3, argv);
    set_field(door.pcb_sys.raw, pcbsys::printer, 2, " 0");
    toggle_host_flag(pcbsys::printer);
    EXPECT_EQ(get_field(door.pcb_sys.raw, pcbsys::printer, 2), "-1");
    toggle_host_flag(pcbsys::printer);
    EXPECT_EQ(get_field(door.pcb_sys.raw, pcbsys::printer, 2), " 0");
    set_field(door.pcb_sys.raw, pcbsys::page_bell, 2, "-0");  // only the first character counts
    toggle_host_flag(pcbsys::page_bell);
    EXPECT_EQ(get_field(door.pcb_sys.raw, pcbsys::page_bell, 2), " 0");

    struct Case {
        const char* letters;
        char result;
    };
    // A letter equal to the current flag clears it to a blank, and a different one replaces it.
    // "NX" goes from blank to N to X, while "XX" goes to X and back to blank.
    const Case cases[] = {{"N", 'N'}, {"NN", ' '}, {"NX", 'X'}, {"XX", ' '}, {"XN", 'N'}};
    for (const Case& c : cases) {
        door.pcb_sys.raw[pcbsys::sysop_flag] = ' ';
        for (const char* p = c.letters; *p; ++p) toggle_sysop_flag(*p);
        EXPECT_EQ(door.pcb_sys.raw[pcbsys::sysop_flag], c.result) << c.letters;
    }
}

}  // namespace
