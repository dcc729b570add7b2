// Drop files in-process: which host files a second parameter names, DOOR32.SYS and
// DOOR.SYS (52 lines and the 31 of older writers) into the records the kit works on,
// the descriptor hand-over of comm type 2, the defaults, the refusals with the file and
// the line, and no write-back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "doorkit/host/drop_files.h"
#include "doorkit/host/pcboard_files.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/heap_text.h"
#include "tests/kit/host_test_env.h"

using hosttest::exit_code_of;

namespace {

// Builds DOOR32.SYS and DOOR.SYS texts, lets the kit find and read them, and checks the global
// door record, its raw PCBOARD.SYS and USERS records and the host settings. The usual path is a
// list of lines joined with CR LF, written to a temporary directory and passed to run(), which
// starts a session, then calls find_drop_file and, if that finds one, read_drop_file. The
// environment is shared state: DOOR_COM1 and DOOR_COM2 must be set or cleared before the read,
// because they decide whether a handle is needed.
std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

std::vector<std::string> door32_lines(const std::string& type, const std::string& handle) {
    return {type, handle, "57600", "Mystic BBS 1.12", "42", "Mary Ann Roe", "maryann", "55",
            "37", "1",    "4"};
}

// A DOOR.SYS of n lines (52 or 31) for a caller on COM2.
std::vector<std::string> door_sys_lines(std::size_t n) {
    // Starts at the full 52 lines so that the indexes below exist whatever n is; lines not given
    // stay blank.
    std::vector<std::string> l(52, "");
    const char* given[] = {"COM2:",
                           "19200",
                           "8",
                           "3",
                           "38400",
                           "N",
                           "Y",
                           "N",
                           "Y",
                           "Ann Lantern",
                           "Millbrook, VT",
                           "802 555-0101",
                           "802 555-0102",
                           "SECRET",
                           "40",
                           "12",
                           "12/20/26",
                           "2700",
                           "45",
                           "7E",
                           "30",
                           "N",
                           "1,2",
                           "1",
                           "01/31/27",
                           "9",
                           "Z",
                           "3",
                           "4",
                           "100",
                           "9999"};
    for (std::size_t i = 0; i < std::size(given); ++i) l[i] = given[i];
    l[34] = "Sam Sysop";
    l[49] = "Likes modems";
    l.resize(n);
    return l;
}

class DropFiles : public hosttest::HostTest {
  protected:
    // Settings from the shell or an earlier test would change which line is chosen, so they are
    // cleared before each test.
    void SetUp() override {
        HostTest::SetUp();
        unsetenv("DOOR_COM1");
        unsetenv("DOOR_COM2");
        unsetenv("DOOR_KEYBOARD_TIMEOUT");
        press_local_keys();
    }
    void TearDown() override {
        unsetenv("DOOR_COM1");
        unsetenv("DOOR_COM2");
        HostTest::TearDown();
    }
    // Starts on "NONE second" and reads the drop file found there; the exit code or -1.
    int run(const std::string& second) {
        start({"NONE", second});
        press_local_keys();  // the fatal path's delay ends at once
        // -1 also comes back when no drop file is found, so a test must check the fields as well
        // to know that one was read.
        return exit_code_of([] {
            if (find_drop_file()) read_drop_file();
        });
    }
    // The message is the second line of $door.err, without its CR LF. With "head\r\nmsg\r\n" a is
    // 4, the text starts at 6 and 9 - 4 - 2 = 3 characters are taken. A file with no CR LF gives
    // "".
    std::string err_message() const {
        std::string err = dir.read("$door.err");
        std::size_t a = err.find("\r\n");
        return a == std::string::npos ? "" : err.substr(a + 2, err.find("\r\n", a + 2) - a - 2);
    }
};

TEST_F(DropFiles, WhichHostFilesTheParameterNames) {
    // 306 characters in all, but no single name over 150, because Linux file systems commonly
    // limit one name to 255 while a path may be longer.
    const std::string long_dir = "sbbs/" + std::string(150, 'n') + "/" + std::string(150, 'd');
    struct Case {
        std::vector<std::string> files;  // made in the directory
        std::string second;              // relative to it ("" = the directory)
        HostFiles expected;
        std::string found;  // the drop file, relative ("" when PCBoard's)
    } cases[] = {
        {{"PCBOARD.SYS", "DOOR32.SYS"}, "", HostFiles::pcboard, ""},
        {{"door32.sys", "DOOR.SYS"}, "", HostFiles::door32_sys, "DOOR32.SYS"},
        {{"door.sys"}, "", HostFiles::door_sys, "DOOR.SYS"},
        {{}, "", HostFiles::pcboard, ""},  // then "Can't open" PCBOARD.SYS as before
        {{"PCBOARD.SYS", "node/Door32.Sys"},
         "node/Door32.Sys",
         HostFiles::door32_sys,
         "node/Door32.Sys"},
        {{"drop.txt"}, "drop.txt", HostFiles::door_sys, "drop.txt"},  // "COM1:" first
        // A node directory far past 255 characters, named as the directory or as the file.
        {{long_dir + "/DOOR32.SYS"}, long_dir, HostFiles::door32_sys, long_dir + "/DOOR32.SYS"},
        {{long_dir + "/door.sys"},
         long_dir + "/door.sys",
         HostFiles::door_sys,
         long_dir + "/door.sys"},
    };
    // In a directory PCBOARD.SYS comes before DOOR32.SYS, and that before DOOR.SYS. The name also
    // outranks the contents: these files hold just "COM1:", yet one called DOOR32.SYS is taken as
    // that kind. Only an unknown name such as drop.txt is judged by its first line.
    for (const auto& c : cases) {
        qtest::TempDir d;
        for (const auto& f : c.files) d.write(f, "COM1:\r\n");
        start({"NONE", c.second.empty() ? d.path() : d.file(c.second)});
        bool drop = find_drop_file();
        // find_drop_file returns false for PCBoard's own files, so an empty found name stands for
        // that answer.
        EXPECT_EQ(drop, !c.found.empty()) << c.second;
        EXPECT_EQ(door.host_files, c.expected) << c.second;
        if (!c.found.empty()) {
            // The directory form joins the DOS way; the mapper takes both separators.
            std::string path = door.drop_file_path.str();
            EXPECT_TRUE(path == d.file(c.found) || path == d.path() + "\\" + c.found) << path;
        }
    }
}

TEST_F(DropFiles, Door32SysFillsTheCall) {
    // A fixed clock makes the logon fields predictable: 21:05 is stored as text and as minute 21 *
    // 60 + 5 = 1265.
    set_clock(2026, 12, 23, 21, 5);
    setenv("DOOR_COM1", "stdio", 1);  // the sysop's line wins over the handle
    // Comm type 2 with handle -1 is refused when DOOR_COM1 is unset (see Refusals), so this read
    // succeeds only through the setting above.
    dir.write("DOOR32.SYS", crlf(door32_lines("2", "-1")));
    setenv("DOOR_KEYBOARD_TIMEOUT", "3", 1);
    ASSERT_EQ(run(dir.path()), -1) << dir.read("$door.err");
    EXPECT_STREQ(std::getenv("DOOR_COM1"), "stdio");
    EXPECT_EQ(door.user_name, "Mary Ann Roe");
    EXPECT_EQ(door.first_name, "Mary");
    EXPECT_EQ(door.security_level, 55);
    EXPECT_FALSE(door.local_connection);
    EXPECT_EQ(door.baud_text, "57600");
    EXPECT_TRUE(door.ansi_graphics);
    EXPECT_EQ(door.com_port, 0);
    const std::uint8_t* sys = door.pcb_sys.raw;
    // Text fields are filled with blanks to their width: 12 characters of name and 13 blanks.
    EXPECT_EQ(get_field(sys, pcbsys::full_name, 25), "Mary Ann Roe             ");
    EXPECT_EQ(get_field(sys, pcbsys::connect_speed, 5), "57600");
    EXPECT_EQ(get_int16(sys, pcbsys::user_record), 42);
    EXPECT_EQ(get_int16(sys, pcbsys::time_allowed), 37);
    EXPECT_EQ(get_int16(sys, pcbsys::logon_minute), 21 * 60 + 5);
    EXPECT_EQ(get_field(sys, pcbsys::logon_time, 5), "21:05");
    // The digit is one more than door.com_port, which counts from 0.
    EXPECT_EQ(sys[pcbsys::com_port_digit], '1');  // DSZ.com's "port 1"
    EXPECT_EQ(door.user_rec.raw[users::security], 55);
    // DOOR32.SYS has no line for the page length, so the kit's default goes into the record.
    EXPECT_EQ(door.user_rec.raw[users::page_length], drop_page_length_default);
    // PCBOARD.DAT's part: the node's caller log in the door's directory, no event.
    EXPECT_EQ(heap_text_value(door.host_cfg.node_number), "4");
    EXPECT_EQ(door.host_cfg.caller_log_path.str(), "CALLER4");
    EXPECT_TRUE(door.host_cfg.network);
    EXPECT_FALSE(door.host_cfg.event_active);
    EXPECT_EQ(door.host_cfg.keyboard_timeout, 3);
    EXPECT_TRUE(door.host_cfg.users_path.empty());
}

TEST_F(DropFiles, Door32SysCommTypes) {
    struct Case {
        std::string type, handle, emulation;
        const char* com1;  // DOOR_COM1 set by the sysop, or nullptr
        bool local;
        std::string line;  // DOOR_COM1 afterwards
        char graphics;
    } cases[] = {
        {"0", "0", "0", nullptr, false, "", 'N'},        // standard I/O: chosen at the port
        {"0", "-1", "1", "fd:0", false, "fd:0", 'Y'},    // or the sysop's line
        {"2", "-1", "1", "stdio", false, "stdio", 'Y'},  // the sysop's setting wins
        {"3", "0", "4", "/dev/ttyS1", false, "/dev/ttyS1", 'Y'},
        {"1", "0", "0", "/dev/ttyS0", false, "/dev/ttyS0", 'N'},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that a line left by the case before cannot pass for this
        // one's.
        unsetenv("DOOR_COM1");
        if (c.com1) setenv("DOOR_COM1", c.com1, 1);
        auto lines = door32_lines(c.type, c.handle);
        lines[9] = c.emulation;
        dir.write("DOOR32.SYS", crlf(lines));
        ASSERT_EQ(run(dir.path()), -1) << c.type << ": " << err_message();
        EXPECT_EQ(door.local_connection, c.local) << c.type;
        EXPECT_EQ(door.baud_text, c.local ? "Local" : "57600");
        EXPECT_EQ(door.com_port, c.local ? -1 : 0);
        EXPECT_TRUE(door.host_cfg.allow_all_chars) << c.type;
        // getenv gives a null pointer for an unset variable, which a std::string cannot be built
        // from; unset is therefore compared as "".
        const char* now = std::getenv("DOOR_COM1");
        EXPECT_EQ(now ? std::string(now) : "", c.line) << c.type;
        EXPECT_EQ(door.pcb_sys.raw[pcbsys::graphics], c.graphics);
    }
}

// With LOCAL (and no PCBOARD.DAT beside it) the drop file's caller sits at the board's
// keyboard: no line, whatever the comm type or port, and no handle taken.
TEST_F(DropFiles, LocalSessionFromADropFile) {
    unsetenv("DOOR_COM1");
    // The first pair is spelled out because the loop takes the element type from it; the second is
    // converted to that type.
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"DOOR32.SYS", crlf(door32_lines("2", "-1"))},
          {"DOOR.SYS", crlf(door_sys_lines(52))}}) {
        qtest::TempDir d;
        d.write(name, bytes);
        start({"NONE", d.file(name), "LOCAL"});
        door.local_mode = true;  // as door_startup takes the command line
        // run() passes only two parameters and would start a new session without LOCAL, so its
        // steps are repeated here.
        ASSERT_EQ(exit_code_of([] {
                      if (find_drop_file()) read_drop_file();
                  }),
                  -1)
            << name << ": " << err_message();
        EXPECT_TRUE(door.local_connection) << name;
        EXPECT_EQ(door.com_port, -1) << name;
        EXPECT_EQ(door.baud_text, "Local") << name;
        EXPECT_EQ(get_field(door.pcb_sys.raw, pcbsys::connect_speed, 5), "Local") << name;
        // The DOOR32.SYS here has comm type 2 and handle -1, a pair refused for a remote caller
        // without DOOR_COM1. Reading it without an error and with the variable still unset shows
        // that the handle was not used.
        EXPECT_EQ(std::getenv("DOOR_COM1"), nullptr) << name;
    }
}

TEST_F(DropFiles, DoorSysBothLengths) {
    setenv("DOOR_COM2", "stdio", 1);
    // The long form goes first, so a sysop name or comment left over from it would fail the checks
    // of the short one.
    for (std::size_t n : {52u, 31u}) {
        dir.write("DOOR.SYS", crlf(door_sys_lines(n)));
        ASSERT_EQ(run(dir.path()), -1) << n << ": " << err_message();
        EXPECT_EQ(door.user_name, "Ann Lantern");
        EXPECT_EQ(door.first_name, "Ann");
        EXPECT_EQ(door.security_level, 40);
        EXPECT_EQ(door.com_port, 1);
        EXPECT_EQ(door.baud_text, "19200");
        EXPECT_TRUE(door.seven_bit);  // "7E"
        EXPECT_FALSE(door.ansi_graphics);
        EXPECT_EQ(heap_text_value(door.host_cfg.node_number), "3");
        const std::uint8_t* sys = door.pcb_sys.raw;
        EXPECT_EQ(get_field(sys, pcbsys::port_speed, 5), "38400");
        // "N" and "Y" in the drop file become the record's two-character " 0" and "-1".
        EXPECT_EQ(get_field(sys, pcbsys::display, 2), " 0");
        EXPECT_EQ(get_field(sys, pcbsys::printer, 2), "-1");
        EXPECT_EQ(get_int16(sys, pcbsys::time_allowed), 45);
        EXPECT_EQ(get_int16(sys, pcbsys::user_record), 9);
        EXPECT_EQ(sys[pcbsys::com_port_digit], '2');
        const std::uint8_t* u = door.user_rec.raw;
        EXPECT_EQ(get_field(u, users::city, 24), "Millbrook, VT           ");
        // Dates are turned round from month/day/year to year, month, day: 12/20/26 is stored as
        // 261220.
        EXPECT_EQ(get_field(u, users::last_date_on, 6), "261220");
        EXPECT_EQ(get_field(u, users::expiry_date, 6), "270131");
        EXPECT_EQ(u[users::page_length], 30);
        EXPECT_EQ(get_int16(u, users::times_on), 12);
        EXPECT_EQ(get_int16(u, users::downloads), 4);
        // The password line is not taken into the record.
        EXPECT_EQ(get_field(u, users::password, 12), std::string(12, ' '));
        EXPECT_EQ(heap_text_value(door.host_cfg.sysop_name), n == 52 ? "Sam Sysop" : "Sysop");
        EXPECT_EQ(get_field(u, users::comment1, 30).view().substr(0, 12),
                  n == 52 ? "Likes modems" : "            ");
    }
}

// Each refusal: exit code 99 and a "$door.err" message with the file and the line.
TEST_F(DropFiles, Refusals) {
    // Gives a DOOR32.SYS with one line replaced. The line number counts from 1 as in the error
    // messages, hence the - 1 for the index.
    auto door32_with = [](int line, const std::string& value) {
        auto l = door32_lines("2", "5");
        l[static_cast<std::size_t>(line - 1)] = value;
        return crlf(l);
    };
    auto door_sys_cut = [](std::size_t n) { return crlf(door_sys_lines(n)); };
    struct Case {
        const char* file;
        std::string bytes;
        const char* com1;
        std::string message;
    } cases[] = {
        {"DOOR32.SYS", door32_with(2, "-1"), nullptr,
         " Error: DOOR32.SYS line 2 (socket handle) is \"-1\": no descriptor, and stdio is no "
         "socket or tty: "},
        {"DOOR32.SYS", door32_with(2, "0"), nullptr,
         " Error: DOOR32.SYS line 2 (socket handle) is \"0\""},
        {"DOOR32.SYS", door32_with(2, "977"), nullptr,
         " Error: DOOR32.SYS line 2 (socket handle) is \"977\": descriptor 977 is not open"},
        {"DOOR32.SYS", door32_with(9, "lots"), "stdio",
         " Error: DOOR32.SYS line 9 (minutes left) is not a number: \"lots\""},
        {"DOOR32.SYS", door32_with(1, "7"), "stdio",
         " Error: DOOR32.SYS line 1 (comm type) is not 0, 1, 2 or 3"},
        {"DOOR32.SYS", crlf({"2", "5", "38400", "BBS", "1", "Mary Roe", "Mary", "10"}), "stdio",
         " Error: DOOR32.SYS line 9 (minutes left) is missing"},
        {"DOOR32.SYS", door32_with(6, ""), "stdio", ""},  // the alias stands in
        {"DOOR.SYS", door_sys_cut(18), "stdio",
         " Error: DOOR.SYS line 19 (minutes left) is missing"},
        {"DOOR.SYS", crlf({"COM1:", "2400"}), "stdio", " Error: DOOR.SYS line 4 (node) is missing"},
        {"DOOR.SYS", door_sys_cut(31), nullptr, ""},  // COM2 without DOOR_COM2: the port decides
        {"DOOR.SYS", "TELNET\r\n" + crlf(door_sys_lines(31)).substr(7), "stdio",
         " Error: DOOR.SYS line 1 (port) is not COM0: to COM9:"},
    };
    // A descriptor the program opened itself is never taken for the host's socket.
    int own[2];
    // The read end is a descriptor that is open now but was not when the door started, which must
    // give a different message from 977, not open at all.
    ASSERT_EQ(pipe(own), 0);
    std::string own_fd = std::to_string(own[0]);
    // Kept out of the table because its texts need the number that pipe() has just given.
    const Case opened_later = {"DOOR32.SYS", door32_with(2, own_fd), nullptr,
                               " Error: DOOR32.SYS line 2 (socket handle) is \"" + own_fd +
                                   "\": descriptor " + own_fd +
                                   " was not open when the door started"};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(opened_later);
    for (const auto& c : all) {
        qtest::TempDir d;
        d.write(c.file, c.bytes);
        unsetenv("DOOR_COM1");
        unsetenv("DOOR_COM2");
        if (c.com1) {
            // Both variables are set because the cases name different ports: DOOR32.SYS uses
            // DOOR_COM1, while the DOOR.SYS texts name COM1 or COM2.
            setenv("DOOR_COM1", c.com1, 1);
            setenv("DOOR_COM2", c.com1, 1);
        }
        // The error file lies in the fixture's directory, not in d, so one left by the case before
        // would be read as this one's.
        std::remove(dir.file("$door.err").c_str());
        int code = run(d.path());
        // An empty message marks a case that must be accepted, such as a blank name line where the
        // alias is used.
        if (c.message.empty()) {
            EXPECT_EQ(code, -1) << c.bytes << err_message();
            continue;
        }
        EXPECT_EQ(code, 99) << c.message;
        std::string got = err_message();
        // rfind from position 0 tests the beginning only, since the expected texts leave out what
        // follows, such as the path.
        EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
        // Twenty characters of the directory are enough to show that the path is named, even if
        // the message cuts it short.
        EXPECT_NE(got.find(d.path().substr(0, 20)), std::string::npos) << "no path in " << got;
    }
    close(own[0]);
    close(own[1]);
}

TEST_F(DropFiles, NothingIsWrittenBack) {
    setenv("DOOR_COM1", "stdio", 1);
    dir.write("DOOR32.SYS", crlf(door32_lines("2", "-1")));
    ASSERT_EQ(run(dir.path()), -1) << err_message();
    // Both calls save the session's records; after a drop file they must return without creating
    // PCBOARD.SYS or USERS.
    save_user();
    write_pcboard_sys();
    EXPECT_FALSE(dir.exists("PCBOARD.SYS"));
    EXPECT_FALSE(dir.exists("USERS"));
    // The drop file itself must also be unchanged, byte for byte.
    EXPECT_EQ(dir.read("DOOR32.SYS"), crlf(door32_lines("2", "-1")));
}

}  // namespace
