// The sysop console end to end, with both people present: the real quorval with a pty
// as the caller's line (read through libvterm) and a tmux pane as the sysop's terminal
// (keys by send-keys, the screen by capture-pane). A chat typed from both sides; the
// status rows; the time keys, a macro key and the node list seen by the caller; the
// switches the sysop flips ending up in PCBOARD.SYS; F8 ending the call; the shell; the
// status line on an 80x24 terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_terminal.h"

namespace {

const std::string prompt_mark = "\xC2\xBB";  // » as UTF-8, the department prompt

std::string config_text() {
    std::vector<std::string> l = {"Interrupt", "Harbour Lights BBS",
                                  "Ann",       "Sysop",
                                  "",          "Head One",
                                  "Head Two",  "Head Three",
                                  "1",         "Address 1",
                                  "nul",       "UTIL",
                                  "R1",        "R2",
                                  "R3",        "VM",
                                  "2",         "Dept 1",
                                  "D1\\",      "Dept 2",
                                  "D2\\"};
    std::string out;
    for (const auto& line : l) out += line + "\r\n";
    return out;
}

std::string node_record(char status, std::string node, std::string name, std::string city) {
    node.resize(2, ' ');
    name.resize(25, ' ');
    city.resize(24, ' ');
    return std::string(1, status) + ' ' + node + name + city;
}

// Columns from (0-based) of a row, blanks past its end.
std::string cols(const std::string& row, std::size_t from, std::size_t n) {
    std::string padded = row;
    padded.resize(std::max(padded.size(), from + n), ' ');
    return padded.substr(from, n);
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The minutes left in the last "(N used, M left)" the door sent.
int minutes_left_shown(const std::string& raw) {
    std::size_t end = raw.rfind(" left");
    if (end == std::string::npos) return -1;
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(raw[begin - 1]))) --begin;
    return begin == end ? -1 : std::stoi(raw.substr(begin, end - begin));
}

// A board whose door shows its local screen in a tmux pane while a pty plays the caller.
struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;
    qtest::TmuxTerminal sysop;
    std::string extra_config;  // lines after the last department

    Board() {
        host.sys.int16(61, 60);  // logged on now (the fixture's default), 60 minutes
        host.dat.set(97, "2");   // sysop macro 1
    }

    void start(int cols = 80, int rows = 25) {
        host.write();
        dir.write("QUORVAL.CNF", config_text() + extra_config);
        for (const char* d : {"D1", "D2"}) {
            dir.write(std::string(d) + "/dept.scr", std::string("Welcome to ") + d + "\r\n\x1A");
            dir.write(std::string(d) + "/describ.lst", "DESCRIPTIONS\r\n\x1A");
            dir.write(std::string(d) + "/prices.lst", "PRICES\r\n\x1A");
            dir.write(std::string(d) + "/howto.lst", "HOWTO\r\n\x1A");
        }
        // The pane only holds the terminal; the door draws on it from outside.
        sysop.start("sleep 100000", dir.path(), {}, cols, rows);
        std::string tty = trim(sysop.tmux({"display-message", "-p", "-t", "t", "#{pane_tty}"}));
        ASSERT_FALSE(tty.empty());
        qtest::EnvList env = host.env();
        env.push_back({"DOOR_CONSOLE", tty});
        env.push_back({"TERM", "screen"});
        env.push_back({"COMSPEC", dir.file("shell.sh")});
        caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), env);
    }
    void at(const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); }
    void sysop_sees(const std::string& text) {
        ASSERT_TRUE(sysop.wait_for(text, 15000)) << "sysop waiting for [" << text << "]\n"
                                                 << sysop.capture();
    }
    // Waits until row r (0-based) of the sysop's terminal starts with text.
    bool sysop_row_starts(int r, const std::string& text) {
        for (int i = 0; i < 150; ++i) {
            if (sysop.row(r).rfind(text, 0) == 0) return true;
            usleep(100000);
        }
        return false;
    }
    // Asks for the department menu again (an out-of-range answer) and reads its time left.
    int menu_again_left() {
        caller.clear_raw();
        caller.send("27\r");
        if (!caller.wait_for_output(" left", 15000)) return -1;
        if (!caller.wait_for_output(" \xAF ", 15000)) return -1;  // the prompt, in CP437
        return minutes_left_shown(caller.raw());
    }
    std::string caller_log() { return dir.exists("CALLER") ? dir.read("CALLER") : ""; }
    void to_department_prompt() {
        at("Press (Enter) to continue:", "\r");
        at("Do you need help?", "\r");
        ASSERT_TRUE(caller.wait_for(prompt_mark, 15000)) << caller.screen();
    }
};

TEST(SysopConsole, ChatTypedFromBothSides) {
    Board b;
    b.start();
    ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:", 15000))
        << b.caller.console_output();
    ASSERT_TRUE(b.sysop_row_starts(23, " (2400G) JOHN DOE - SPRINGFIELD")) << b.sysop.capture();

    b.sysop.send_keys({"F10"});
    ASSERT_TRUE(b.caller.wait_for("Sysop CHAT active at", 15000)) << b.caller.screen();
    b.sysop_sees("Press (ESC) to exit chat mode.  Sysop CHAT active at");
    for (int i = 0; i < 100 && cols(b.sysop.row(24), 65, 1) != "7"; ++i) usleep(100000);
    EXPECT_EQ(cols(b.sysop.row(24), 65, 1), "7") << b.sysop.capture();        // activity code
    EXPECT_EQ(cols(b.sysop.row(23), 59, 7), "Quorval") << b.sysop.capture();  // columns 60-66

    b.caller.send("hello");
    b.sysop_sees("hello");
    b.caller.clear_raw();
    b.sysop.send_text(" hi there");
    ASSERT_TRUE(b.caller.wait_for_output("there", 15000)) << b.caller.raw();
    // One colour change when the side changes, none between the sysop's own keys.
    std::string raw = b.caller.raw();
    EXPECT_NE(raw.find("\x1b[1;32m hi there"), std::string::npos) << raw;

    b.caller.send("\x1b");  // the caller's ESC is ignored
    b.caller.clear_raw();
    b.caller.send(" again");
    ASSERT_TRUE(b.caller.wait_for_output("again", 15000));
    EXPECT_NE(b.caller.raw().find("\x1b[1;37m again"), std::string::npos) << b.caller.raw();
    // A word begun past column 68 after a blank goes to the next line.
    b.caller.send("\r" + std::string(68, 'a') + " word");
    ASSERT_TRUE(b.caller.wait_for("word", 15000));
    std::string screen = b.caller.screen();
    EXPECT_NE(screen.find(std::string(68, 'a') + "\nword"), std::string::npos) << screen;
    EXPECT_NE(screen.find("hello hi there again"), std::string::npos) << screen;

    // F10 during the chat starts no second one; its forced Enter shows as a line end.
    b.sysop.send_keys({"F10"});
    b.sysop.send_text("x");
    ASSERT_TRUE(b.caller.wait_for("word\nx", 15000)) << b.caller.screen();
    screen = b.caller.screen();
    EXPECT_EQ(screen.find("Sysop CHAT active at"), screen.rfind("Sysop CHAT active at")) << screen;

    b.caller.clear_raw();
    b.sysop.send_keys({"Escape"});
    ASSERT_TRUE(b.caller.wait_for_output("Sysop CHAT ended at", 15000)) << b.caller.raw();
    // The forced Enter ends the pause the door was waiting at.
    ASSERT_TRUE(b.caller.wait_for("Do you need help?", 15000)) << b.caller.screen();
    std::string log = b.caller_log();
    EXPECT_NE(log.find("      Sysop CHAT active at "), std::string::npos) << log;
    EXPECT_NE(log.find("      Sysop CHAT ended at "), std::string::npos) << log;
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
}

TEST(SysopConsole, KeysAtTheDepartmentMenuAndTheSwitchesInPcboardSys) {
    Board b;
    b.dir.write("NODESTAT", node_record('A', "01", "JOHN DOE", "SPRINGFIELD") +
                                node_record('T', "02", "MARY SMITH", "") +
                                node_record('E', " 3", "X", "Y"));
    b.start();
    ASSERT_NO_FATAL_FAILURE(b.to_department_prompt());
    // Up: five more minutes, seen at the next menu; Down twice: ten fewer. A minute may
    // pass meanwhile, so one minute less is fine.
    int first = minutes_left_shown(b.caller.raw());
    ASSERT_TRUE(first == 60 || first == 59) << b.caller.raw();
    b.sysop.send_keys({"Up"});
    int left = b.menu_again_left();
    EXPECT_TRUE(left == first + 5 || left == first + 4) << first << " then " << left;
    b.sysop.send_keys({"Down", "Down"});
    int less = b.menu_again_left();
    EXPECT_TRUE(less == left - 10 || less == left - 11) << left << " then " << less;

    // Alt-M: the node list to the caller (columns are checked in-process; the forced
    // Enter that follows may redraw the menu at once, so the bytes sent are read).
    b.caller.clear_raw();
    b.sysop.send_keys({"M-m"});
    for (const char* part :
         {"Node          Status                     Caller",
          "----   ---------------------   -------------------------", "01", "Available for Chat   ",
          "JOHN DOE", " (SPRINGFIELD)", "02", "Transferring a File  ", "MARY SMITH"})
        ASSERT_TRUE(b.caller.wait_for_output(part, 15000)) << part << "\n" << b.caller.raw();
    EXPECT_EQ(b.caller.raw().find("Entering a Message"), std::string::npos);  // node " 3" unused
    ASSERT_TRUE(b.caller.wait_for(prompt_mark, 15000)) << b.caller.screen();

    // PgDn: the caller view, the password as asterisks.
    b.sysop.send_keys({"PageDown"});
    ASSERT_TRUE(b.sysop_row_starts(23, "  555-0100      /  555-0199")) << b.sysop.capture();
    EXPECT_NE(b.sysop.row(23).find("P/W: ************"), std::string::npos);
    EXPECT_EQ(b.sysop.capture().find("PASSWORD"), std::string::npos);
    b.sysop.send_keys({"Home"});
    ASSERT_TRUE(b.sysop_row_starts(23, "  Alt-  N=Next  X=Exit")) << b.sysop.capture();

    // The switches: Alt-N then Alt-X leaves X; F3, F4, F7 flipped; F9 twice.
    qtest::HostRecord before = b.host.sys;
    b.sysop.send_keys({"M-n"});
    b.sysop.send_keys({"M-x"});
    b.sysop.send_keys({"F3"});
    b.sysop.send_keys({"F4"});
    b.sysop.send_keys({"F7"});
    b.sysop.send_keys({"F9"});
    b.sysop.send_keys({"F9"});
    ASSERT_TRUE(b.sysop_row_starts(23, " (2400G) JOHN DOE")) << b.sysop.capture();
    for (int i = 0; i < 100 && cols(b.sysop.row(23), 72, 1) != "X"; ++i) usleep(100000);
    EXPECT_EQ(cols(b.sysop.row(23), 72, 1), "X") << b.sysop.capture();

    // Shift-F1: the macro "2" and Enter typed into the department prompt.
    b.sysop.send_keys({"S-F1"});
    ASSERT_TRUE(b.caller.wait_for("Welcome to D2", 15000)) << b.caller.screen();

    b.sysop.send_keys({"F8"});
    ASSERT_TRUE(b.caller.wait_for("Automatic Disconnect Completed!", 15000)) << b.caller.screen();
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    EXPECT_NE(b.caller_log().find("      Automatic Disconnect Completed!"), std::string::npos);

    qtest::HostRecord sys = b.host.read_sys();
    ASSERT_EQ(sys.bytes().size(), 128u);
    auto flipped = [](std::string s) {
        return s[0] == '-' ? std::string(" 0") : std::string("-1");
    };
    EXPECT_EQ(sys.get_text(0, 2), before.get_text(0, 2));  // display: twice
    EXPECT_EQ(sys.get_text(2, 2), flipped(before.get_text(2, 2)));
    EXPECT_EQ(sys.get_text(4, 2), flipped(before.get_text(4, 2)));
    EXPECT_EQ(sys.get_text(6, 2), flipped(before.get_text(6, 2)));
    EXPECT_EQ(sys.get_text(8, 1), "X");
}

TEST(SysopConsole, ShellOnTheSysopsTerminal) {
    Board b;
    b.dir.write("shell.sh", "#!/bin/sh\necho IN-THE-SHELL\npwd > \"$0.ran\"\ncd /\nread answer\n");
    chmod(b.dir.file("shell.sh").c_str(), 0755);
    b.start();
    ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:", 15000))
        << b.caller.console_output();
    b.sysop.send_keys({"F5"});
    ASSERT_TRUE(b.caller.wait_for("Sysop exited to DOS at", 15000)) << b.caller.screen();
    b.sysop_sees("Type exit to return to Quorval");
    b.sysop_sees("IN-THE-SHELL");
    b.caller.clear_raw();
    b.sysop.send_keys({"Enter"});  // the shell reads its line and ends
    ASSERT_TRUE(b.caller.wait_for_output("Sysop back from DOS at", 15000)) << b.caller.raw();
    // The pending input is ended and the door goes on in its own directory.
    ASSERT_TRUE(b.caller.wait_for("Do you need help?", 15000)) << b.caller.screen();
    EXPECT_TRUE(b.dir.exists("shell.sh.ran"));
    ASSERT_TRUE(b.sysop_row_starts(23, " (2400G) JOHN DOE")) << b.sysop.capture();
    b.caller.send("\r");
    ASSERT_TRUE(b.caller.wait_for(prompt_mark, 15000))
        << b.caller.screen();  // files found: same dir
    std::string log = b.caller_log();
    EXPECT_NE(log.find("      Sysop exited to DOS at "), std::string::npos) << log;
    EXPECT_NE(log.find("      Sysop back from DOS at "), std::string::npos) << log;
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
}

TEST(SysopConsole, InputFileNamedAtTheSysopsKeyboardOnly) {
    Board b;
    b.dir.write("KEYS.TXT", "1\r");
    b.dir.write("NOTME.TXT", "2\r");
    b.start();
    ASSERT_NO_FATAL_FAILURE(b.to_department_prompt());
    b.sysop.send_keys({"M-i"});
    b.sysop_sees("Input from what file: (Enter)=none?");
    b.caller.send("NOTME.TXT\r");  // the caller's keys do not answer the sysop's question
    b.sysop.send_text("KEYS.TXT");
    b.sysop_sees("Input from what file: (Enter)=none? KEYS.TXT");
    b.caller.clear_raw();
    b.sysop.send_keys({"Enter"});
    // The file's "1" and Enter choose department 1; the caller's line then ends its pause.
    ASSERT_TRUE(b.caller.wait_for_output("Welcome to D1", 15000)) << b.caller.raw();
    ASSERT_TRUE(b.caller.wait_for("DEPT 1", 15000)) << b.caller.screen();
    EXPECT_EQ(b.caller.raw().find("Welcome to D2"), std::string::npos);
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0);
}

// The common 80x24 terminal: the status rows are its last two rows (the screen's top row
// is left out of the local view), and the caller's screen is the same as on 80x25.
TEST(SysopConsole, TwentyFourRowTerminalShowsTheStatusLine) {
    std::string caller_screens[2];
    const int heights[2] = {25, 24};
    for (int i = 0; i < 2; ++i) {
        Board b;
        b.start(80, heights[i]);
        ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:", 15000))
            << b.caller.console_output();
        const int status_row = heights[i] - 2;
        ASSERT_TRUE(b.sysop_row_starts(status_row, " (2400G) JOHN DOE")) << b.sysop.capture();
        EXPECT_NE(b.sysop.row(status_row + 1).find("(Home)=Help"), std::string::npos)
            << b.sysop.capture();
        EXPECT_EQ(b.sysop.capture().find("smaller"), std::string::npos) << "no note on 80x24";
        caller_screens[i] = b.caller.screen();
        b.caller.hang_up();
        EXPECT_EQ(b.caller.wait_exit(20000), 0);
    }
    EXPECT_EQ(caller_screens[1], caller_screens[0]);
}

// The sysop's terminal too small, then gone altogether: the caller is still served.
TEST(SysopConsole, SmallTerminalThatDisappears) {
    Board b;
    b.start(60, 20);
    ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:", 15000))
        << b.caller.console_output();
    b.sysop.send_keys({"PageDown"});
    b.caller.send("\r");
    ASSERT_TRUE(b.caller.wait_for("Do you need help?", 15000)) << b.caller.screen();
    b.sysop.tmux({"kill-server"});
    b.caller.send("\r");
    ASSERT_TRUE(b.caller.wait_for(prompt_mark, 15000)) << b.caller.screen();
    b.caller.clear_raw();
    b.caller.send("1\r");
    ASSERT_TRUE(b.caller.wait_for_output("Welcome to D1", 15000)) << b.caller.raw();
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
}

}  // namespace

namespace {

// A store that seals its orders keeps the card number and the expiry date off the local
// screen (a console's scrollback or log would keep them): the sysop sees them masked as
// they are typed and in the verification list, while the caller sees them as typed.
TEST(SysopConsole, ASealedStoreShowsNoCardNumberOnTheLocalScreen) {
    Board b;
    ASSERT_EQ(
        qtest::run_program({TOOLS_DIR "/quorval-orders", "keygen", "ORDERS.PUB", "orders.key"},
                           b.dir.path()),
        0);
    b.extra_config = "SEAL=ORDERS.PUB\r\n";
    b.start();
    b.to_department_prompt();
    b.caller.send("1\r");
    const std::string card = "4111-2222-3333-4444";
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your Choice >", "5\r");
    b.at("The following questions MUST be answered", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your name as it appears on the credit card", "Ann Buyer\r");
    qtest::after(b.caller, "Address 1", "12 Harbour Road\r");
    qtest::after(b.caller, "Voice Telephone Number:  ", "603-555-0199\r");
    qtest::after(b.caller, "What card are you using", "Visa\r");
    qtest::after(b.caller, "(MMYY) : ", "0927\r");
    qtest::after(b.caller, "(NNNN-NNNN-NNNN-NNNN) : ", card + "\r");
    qtest::after(b.caller, "Reenter your number for verification : ", card + "\r");
    b.at("Enter the line number to edit or enter Q to accept", "");
    EXPECT_NE(b.caller.screen().find(card), std::string::npos) << b.caller.screen();
    b.sysop_sees("Enter the line number to edit or enter Q to accept");
    const std::string local = b.sysop.capture();
    EXPECT_EQ(local.find("4111"), std::string::npos) << local;
    EXPECT_EQ(local.find("0927"), std::string::npos) << local;
    EXPECT_NE(local.find(std::string(card.size(), '*')), std::string::npos) << local;
}

}  // namespace
