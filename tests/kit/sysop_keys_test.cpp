// The sysop keys dispatched in-process on a local logon: the switches, the macro keys,
// the views, the disconnect and time keys, the node list, input from a file, the
// flagged files, the chat and the shell, each read back from DoorState, the local
// screen and the caller log.
#include "doorkit/sysop/sysop_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "doorkit/host/door_state.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/sysop/chat.h"
#include "doorkit/sysop/local_commands.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/bytes.h"
#include "platform/dos/system.h"
#include "platform/video/console.h"
#include "platform/video/keyboard.h"
#include "platform/video/screen.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the sysop key handler inside the test process and reads the results from the global door
// record, the emulated screen and the caller log. The fixture sets that shared state up again for
// each test: a temporary working directory, a local logon, a fixed clock, and an emptied keyboard
// and screen. Answers to a command are queued as local keys before its scan code is dispatched,
// because the command reads them before it returns. A program end is turned into a thrown
// ProgramEnd, which the test framework can report as a failure.
struct ProgramEnd {
    int code;
};
void throw_end(int code) {
    throw ProgramEnd{code};
}

// Rows count from 1 here and from 0 in cell_at, so row 24 reads cell row 23. Trailing blanks are
// cut, so a blank row gives an empty text and expected rows need no padding.
std::string screen_row(int r) {
    std::string out;
    for (int c = 0; c < video::kColumns; ++c)
        out.push_back(static_cast<char>(video::cell_at(r - 1, c).ch));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Every row ends in a line feed, so a search for "hi\n" also proves that nothing follows on that
// row.
std::string screen_text() {
    std::string out;
    for (int r = 1; r <= 25; ++r) out += screen_row(r) + "\n";
    return out;
}

// Local keys as the BIOS gives them: characters with their scan codes.
void type_local(std::string_view text) {
    for (char c : text) {
        auto ch = static_cast<std::uint8_t>(c);
        video::push_key({ch, video::scan_code_of(ch)});
    }
}
// A character of 0 marks a key that is known by its scan code alone.
void press_extended(std::uint8_t scan) {
    video::push_key({0, scan});
}

// Builds one fixed-width record: 1 status byte, 1 blank, 2 for the node, 25 for the name and 24
// for the city, 53 bytes in all. The resize calls pad short values and would cut long ones, so the
// fields after them keep their offsets.
std::string node_record(char status, std::string node, std::string name, std::string city) {
    node.resize(2, ' ');
    name.resize(25, ' ');
    city.resize(24, ' ');
    return std::string(1, status) + ' ' + node + name + city;
}

class SysopKeys : public ::testing::Test {
  protected:
    // This is the working directory during a test; TearDown steps back out before the member is
    // destroyed.
    qtest::TempDir dir;
    std::string old_cwd;
    // Held in an optional so that the limit starts in SetUp and is dropped as the last act of
    // TearDown.
    std::optional<qtest::Deadline> deadline;

    // Runs once, before the first test of the suite; the variable is set first so that it is in
    // place when the console is initialised.
    static void SetUpTestSuite() {
        setenv("DOOR_CONSOLE", "none", 1);
        init_local_console();
    }
    void SetUp() override {
        deadline.emplace("the whole test", 120);
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        // A failure here leaves SetUp and the test body is not run, so no test writes its files
        // into the wrong directory.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        dos::set_terminate_interceptor(throw_end);
        const char* argv[] = {"quorval", "NONE", dir.path().c_str(), "LOCAL"};
        // The assignments below come after this call so that they stand on top of the state it
        // sets up.
        init_door_state(4, argv);
        door.local_mode = true;
        door.caller_mode = 'K';
        // Taken from the same function that the shell test compares it with, so both sides spell
        // the path alike.
        door.home_dir = dos::current_directory();
        door.baud_text = "Local";
        door.user_name = "SYSOP";
        door.product_name = "Quorval";
        // These switches are two-character texts, "-1" for on and " 0" for off. SwitchKeys relies
        // on the display starting on and the other three off.
        set_field(door.pcb_sys.raw, pcbsys::display, 2, "-1");
        for (int offset : {pcbsys::printer, pcbsys::page_bell, pcbsys::caller_alarm})
            set_field(door.pcb_sys.raw, offset, 2, " 0");
        door.pcb_sys.raw[pcbsys::sysop_flag] = ' ';
        // Minutes since midnight: 780 is 13:00, so with the clock fixed at 13:45 the caller has
        // used 45 of 60 minutes.
        set_int16(door.pcb_sys.raw, pcbsys::logon_minute, 13 * 60);
        set_int16(door.pcb_sys.raw, pcbsys::time_allowed, 60);
        set_int16(door.pcb_sys.raw, pcbsys::credit_minutes, 0);
        save_heap_text(door.host_cfg.caller_log_path, dir.file("CALLER"));
        // The chat and shell tests look for 13:45 in their messages, so a change here must be made
        // there too.
        dos::set_test_clock({2026, 3, 4, 13, 45, 0, 0});
        video::clear_keys();
        while (local_key_waiting()) read_local_key();
        video::reset_screen();
        full_window();
        // Opened after the screen reset, so that the reset does not wipe the status rows.
        open_status_line();
    }
    void TearDown() override {
        // The door record outlives the test, so an input file left active by a failed assertion
        // would feed its keys to the next test.
        if (door.input_file_active) toggle_input_file();
        dos::set_terminate_interceptor(nullptr);
        dos::clear_test_clock();
        video::clear_keys();
        // Reports the failure without returning, so the deadline is still dropped.
        if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd;
        deadline.reset();
    }
    // A log that was not written reads as empty, so a search in it fails as an ordinary
    // expectation.
    std::string caller_log() { return dir.exists("CALLER") ? dir.read("CALLER") : ""; }
};

TEST_F(SysopKeys, SwitchKeys) {
    struct Case {
        const char* key;
        std::uint8_t scan;
        int offset;
        const char* after;
    };
    const Case cases[] = {
        {"F3", 0x3D, pcbsys::printer, "-1"},
        {"F4", 0x3E, pcbsys::page_bell, "-1"},
        {"F7", 0x41, pcbsys::caller_alarm, "-1"},
        {"F9", 0x43, pcbsys::display, " 0"},
    };
    for (const Case& c : cases) {
        // Copied before the first press, since the second press must bring exactly this value
        // back.
        std::string before = get_field(door.pcb_sys.raw, c.offset, 2).str();
        dispatch_sysop_key(c.scan);
        EXPECT_EQ(get_field(door.pcb_sys.raw, c.offset, 2), c.after) << c.key;
        dispatch_sysop_key(c.scan);
        EXPECT_EQ(get_field(door.pcb_sys.raw, c.offset, 2), before) << c.key << " twice";
    }
    // Alt-N and Alt-X store a letter in one shared byte, so the X replaces the N.
    dispatch_sysop_key(0x31);  // Alt-N
    EXPECT_EQ(door.pcb_sys.raw[pcbsys::sysop_flag], 'N');
    dispatch_sysop_key(0x2D);  // Alt-X
    EXPECT_EQ(door.pcb_sys.raw[pcbsys::sysop_flag], 'X');
    EXPECT_EQ(video::cell_at(23, 72).ch, 'X');  // column 73 of the redrawn row 24
    dispatch_sysop_key(0x19);                   // Alt-P
    EXPECT_TRUE(door.print_echo);
    EXPECT_NE(screen_row(25).find("()P"), std::string::npos);
}

TEST_F(SysopKeys, ReadSysopKeyTakesTheScanCode) {
    press_extended(0x31);
    // The 0 read here announces an extended key; read_sysop_key then fetches the scan code that
    // belongs to it and acts on it.
    ASSERT_EQ(read_local_key(), 0);
    read_sysop_key();
    EXPECT_EQ(door.pcb_sys.raw[pcbsys::sysop_flag], 'N');
}

TEST_F(SysopKeys, MacroKeys) {
    save_heap_text(door.host_cfg.sysop_macros[0], "HELLO THERE");
    save_heap_text(door.host_cfg.sysop_macros[9], "TEN");
    save_heap_text(door.host_cfg.sysop_macros[2], std::string(200, 'M'));
    struct Case {
        std::uint8_t scan;
        std::string type_ahead;
    };
    // The macro index is the scan code less 0x54: 0x58 gives entry 4, the fifth macro, and 0x5D
    // gives entry 9. The 200 letters of entry 2 are cut to 128, which leaves no place for the
    // closing Enter.
    const Case cases[] = {
        {0x54, "HELLO THERE\r"},
        {0x58, "\r"},  // Shift-F5, macro 5 empty
        {0x5D, "TEN\r"},
        {0x56, std::string(128, 'M')},  // cut to 128
    };
    for (const Case& c : cases) {
        // Leftover text shows that a macro replaces the type-ahead and is not appended to it.
        door.type_ahead = "PENDING";
        dispatch_sysop_key(c.scan);
        EXPECT_EQ(door.type_ahead.str(), c.type_ahead) << int(c.scan);
    }
    // The door reads the macro as typed input.
    door.type_ahead.clear();
    dispatch_sysop_key(0x54);
    std::string got;
    // Eleven characters and the Enter make twelve reads; one more would find no key queued.
    for (int i = 0; i < 12; ++i) got.push_back(static_cast<char>(get_key()));
    EXPECT_EQ(got, "HELLO THERE\r");
}

TEST_F(SysopKeys, ViewKeysAndUnknownKeys) {
    struct Case {
        std::uint8_t scan;
        const char* row24_start;
    };
    const Case cases[] = {
        {0x47, "  Alt-  N=Next"},     // Home
        {0x49, "       M........."},  // PgUp
        {0x51, "  "},                 // PgDn: the caller view
        {0x3B, " (Local) SYSOP - "},  // F1: no action, the normal view
        {0x99, " (Local) SYSOP - "},
    };
    for (const Case& c : cases) {
        dispatch_sysop_key(c.scan);
        // Just the start of the row is compared. For the caller view two blanks are enough:
        // screen_row cuts trailing blanks, so they survive only when text follows them.
        EXPECT_EQ(screen_row(24).substr(0, std::string(c.row24_start).size()), c.row24_start)
            << int(c.scan);
    }
    // The loop ended in the normal view, so the caller view has to be called up again.
    dispatch_sysop_key(0x51);
    EXPECT_EQ(screen_row(25).substr(0, 6), "  C1: ");
    show_status_line(StatusView::normal);  // a periodic redraw brings the normal view back
    EXPECT_EQ(screen_row(24).substr(0, 9), " (Local) ");
}

TEST_F(SysopKeys, AutomaticDisconnect) {
    dispatch_sysop_key(0x42);
    EXPECT_TRUE(door.exit_pending);
    EXPECT_NE(screen_text().find("Automatic Disconnect Completed!"), std::string::npos);
    std::string entry = "      Automatic Disconnect Completed!";
    // Six blanks and 31 characters of text make 37, and 25 more blanks fill the entry to 62 before
    // the line end.
    entry.resize(62, ' ');
    EXPECT_NE(caller_log().find(entry + "\r\n"), std::string::npos);
    // No key is queued; the pending exit alone makes get_key return.
    EXPECT_EQ(get_key(), key_call_ending);
}

// One key adds 5 minutes and the other takes 5 away, so the credit goes from 0 to 5, back to 0 and
// on to -5: it may fall below zero.
TEST_F(SysopKeys, TimeKeys) {
    dispatch_sysop_key(0x48);
    EXPECT_EQ(get_int16(door.pcb_sys.raw, pcbsys::credit_minutes), 5);
    dispatch_sysop_key(0x50);
    dispatch_sysop_key(0x50);
    EXPECT_EQ(get_int16(door.pcb_sys.raw, pcbsys::credit_minutes), -5);
}

TEST_F(SysopKeys, DebugLogAndMemoryKeys) {
    door.debug_log_name = "DEBUG1.OUT";
    dispatch_sysop_key(0x21);  // Alt-F
    EXPECT_TRUE(door.debug_log_open);
    EXPECT_TRUE(dir.exists("DEBUG1.OUT"));
    EXPECT_NE(screen_row(25).find("()F"), std::string::npos) << screen_row(25);
    dispatch_sysop_key(0x21);
    EXPECT_FALSE(door.debug_log_open);

    // Starting from an empty screen at row 1 leaves nothing but the key's own output on the row
    // that is read.
    video::reset_screen();
    local_goto(1, 1);
    dispatch_sysop_key(0x30);  // Alt-B: stack offset "/" largest free block, local only
    std::string line = screen_row(1);
    std::size_t slash = line.find('/');
    ASSERT_NE(slash, std::string::npos) << line;
    EXPECT_GT(slash, 0u);
    EXPECT_EQ(line.find_first_not_of("0123456789/"), std::string::npos) << line;
    EXPECT_GT(std::stol(line.substr(slash + 1)), 0);
}

TEST_F(SysopKeys, NodeList) {
    save_heap_text(door.host_cfg.node_status_path, dir.file("NODESTAT"));
    struct Case {
        const char* what;
        std::string image;
        std::vector<std::string> rows;
    };
    // The second image is one record of 53 bytes and 7 stray ones, which give no row. In the
    // third, the node " 4" starts with a blank and is left out, while "05" is listed although its
    // status is blank. A city that starts with a blank, as MARY's does, is not shown.
    const Case cases[] = {
        {"two records in 106 bytes",
         node_record('A', "01", "JOHN DOE", "SPRINGFIELD") +
             node_record('X', "02", "MARY", " HIDDEN"),
         {" 01    Available for Chat      JOHN DOE (SPRINGFIELD)",
          " 02    Chatting                MARY"}},
        {"one full record in 60 bytes",
         node_record('D', "03", "AL", "") + std::string(7, 'Z'),
         {" 03    Out of Code in Door     AL"}},
        {"records not in use left out",
         node_record('A', " 4", "NOBODY", "") + node_record(' ', "05", "", ""),
         {" 05    No Caller this Node"}},
    };
    for (const Case& c : cases) {
        dir.write("NODESTAT", c.image);
        video::reset_screen();
        local_goto(1, 1);
        door.line_count = 1;       // as after the caller's last input
        dispatch_sysop_key(0x32);  // Alt-M
        std::string screen = screen_text();
        EXPECT_NE(screen.find("Node          Status                     Caller\n"
                              "----   ---------------------   -------------------------\n"),
                  std::string::npos)
            << c.what;
        std::string expected;
        for (const std::string& r : c.rows) expected += r + "\n";
        // The heading's rule in front and the empty row behind pin the list at both ends, so an
        // extra or missing row fails.
        EXPECT_NE(screen.find("-------------------------\n" + expected + "\n"), std::string::npos)
            << c.what << "\n"
            << screen;
        EXPECT_EQ(door.type_ahead, "\r") << c.what;  // the forced Enter after the list
        // Emptied so that the Enter found in the next round comes from that round.
        door.type_ahead.clear();
    }
    // A missing file shows nothing.
    dir.write("NODESTAT", "");
    unlink(dir.file("NODESTAT").c_str());
    video::reset_screen();
    dispatch_sysop_key(0x32);
    EXPECT_EQ(screen_text().find("Node"), std::string::npos);
}

TEST_F(SysopKeys, InputFile) {
    dir.write("KEYS.TXT", "ab\r\nc");
    type_local("KEYS.TXT\r");
    dispatch_sysop_key(0x17);  // Alt-I
    ASSERT_TRUE(door.input_file_active);
    std::string got;
    // The five reads cover the whole file, with CR and LF both handed over unchanged.
    for (int i = 0; i < 5; ++i) got.push_back(static_cast<char>(get_key()));
    EXPECT_EQ(got, "ab\r\nc");
    EXPECT_FALSE(door.awaiting_caller);
    // Queued before the read so that get_key has a key to return once the file is used up.
    type_local("z");
    EXPECT_EQ(get_key(), 'z');  // the last line had no line end; the file is done
    EXPECT_FALSE(door.input_file_active);

    // Enter only, a missing file: nothing happens.
    // ESC drops what was typed; BS rubs out a character.
    for (std::string answer : {std::string("\r"), std::string("MISSING.TXT\r"),
                               std::string("KEYS.TXT\x1b"), std::string("KEYS.TXTX\b\b\r")}) {
        // The ESC answer names a file that exists, so an inactive input shows the name was
        // dropped. In the last answer two backspaces take off "XT"'s two letters, leaving KEYS.TX,
        // which does not exist.
        type_local(answer);
        dispatch_sysop_key(0x17);
        EXPECT_FALSE(door.input_file_active) << answer;
        // The whole answer must be consumed, or its rest would be taken as part of the next one.
        EXPECT_FALSE(local_key_waiting()) << answer;
    }
    // Alt-I while a file is being read stops it at once.
    type_local("KEYS.TXT\r");
    dispatch_sysop_key(0x17);
    ASSERT_TRUE(door.input_file_active);
    dispatch_sysop_key(0x17);
    EXPECT_FALSE(door.input_file_active);
}

TEST_F(SysopKeys, FlaggedFiles) {
    door.command_line = "NAME1";
    // The names come from the command line, which is emptied once they are taken; later names are
    // added after a blank.
    flag_files();
    EXPECT_EQ(door.flagged_files, "NAME1");
    EXPECT_TRUE(door.command_line.empty());
    door.command_line = "NAME2 NAME3";
    flag_files();
    EXPECT_EQ(door.flagged_files, "NAME1 NAME2 NAME3");
    // F alone: the list is shown and the question asked.
    type_local("U\r");
    flag_files();
    EXPECT_NE(screen_text().find("Flagged files: NAME1 NAME2 NAME3"), std::string::npos);
    EXPECT_NE(screen_text().find("Filename(s) to flag: (U)nflag, (Enter)=none?"),
              std::string::npos);
    EXPECT_TRUE(door.flagged_files.empty());
    type_local("\r");
    flag_files();
    EXPECT_TRUE(door.flagged_files.empty());
    // 250 characters, a blank and the 8 of LONGNAME would make 259, so the list is cut at 255.
    door.flagged_files = std::string(250, 'F');
    door.command_line = "LONGNAME";
    flag_files();
    EXPECT_EQ(door.flagged_files.size(), 255u);
}

TEST_F(SysopKeys, ChatOnALocalLogon) {
    set_field(door.pcb_sys.raw, pcbsys::display, 2, " 0");
    // The dispatch runs the whole chat and returns when it ends, so the text and the closing ESC
    // must already be queued.
    type_local("hi");
    video::push_key({27, 0x01});
    dispatch_sysop_key(0x44);
    EXPECT_FALSE(door.chat_active);
    EXPECT_EQ(get_field(door.pcb_sys.raw, pcbsys::display, 2), "-1");  // switched on for the chat
    std::string screen = screen_text();
    EXPECT_NE(screen.find("Press (ESC) to exit chat mode.  Sysop CHAT active at 13:45"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("hi\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Sysop CHAT ended at 13:45"), std::string::npos) << screen;
    std::string log = caller_log();
    EXPECT_NE(log.find("      Sysop CHAT active at 13:45"), std::string::npos);
    EXPECT_NE(log.find("      Sysop CHAT ended at 13:45"), std::string::npos);
    // The stuffed Enter ends the line that was being typed, and the count of 2000 marks that end
    // as forced; the shell leaves the same pair behind.
    EXPECT_EQ(door.type_ahead, "\r");
    EXPECT_EQ(door.line_count, 2000);
}

TEST_F(SysopKeys, ChatEndsWithTheCall) {
    // No ESC is queued here, so the pending exit is what ends the chat, and the closing entry is
    // still logged.
    door.exit_pending = true;
    dispatch_sysop_key(0x44);
    EXPECT_FALSE(door.chat_active);
    EXPECT_NE(caller_log().find("Sysop CHAT ended at"), std::string::npos);
}

TEST_F(SysopKeys, Shell) {
    // The script writes its marker to its own working directory, so finding it in the test's
    // directory shows both that it ran and where.
    dir.write("shell.sh", "#!/bin/sh\necho ran > \"$PWD/marker\"\n");
    chmod(dir.file("shell.sh").c_str(), 0755);
    door.comspec = dir.file("shell.sh");
    dispatch_sysop_key(0x3F);  // F5
    EXPECT_TRUE(dir.exists("marker"));
    EXPECT_EQ(dos::current_directory(), door.home_dir.str());
    EXPECT_NE(screen_text().find("Sysop back from DOS at 13:45"), std::string::npos);
    std::string log = caller_log();
    EXPECT_NE(log.find("      Sysop exited to DOS at 13:45"), std::string::npos);
    EXPECT_NE(log.find("      Sysop back from DOS at 13:45"), std::string::npos);
    EXPECT_EQ(door.type_ahead, "\r");
    EXPECT_EQ(door.line_count, 2000);

    // An interpreter that cannot be started: the door goes on.
    door.comspec = dir.file("no-such-shell");
    dispatch_sysop_key(0x3F);
    EXPECT_NE(screen_text().find("Sysop back from DOS at 13:45"), std::string::npos);
}

}  // namespace
