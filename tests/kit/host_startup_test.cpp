// The command line, the LOCAL defaults, the driver choice and the new-day rule.
#include <cstdlib>

#include "doorkit/host/door_startup.h"
#include "doorkit/host/door_state.h"
#include "doorkit/util/bytes.h"
#include "tests/kit/host_test_env.h"

namespace {

using Startup = hosttest::HostTest;

// The third parameter gives the caller mode by its first character, kept in the case it was typed,
// and '-' stands for none. NG sets non-stop, but G alone and RG2 do not. A closing backslash on
// the directory is dropped, so the derived paths have a single one.
TEST_F(Startup, CommandLine) {
    struct {
        std::vector<std::string> params;
        char mode;
        bool non_stop;
        const char* system_dir;
    } cases[] = {
        {{"cfg", "C:\\PCB"}, '-', false, "C:\\PCB"},  {{"cfg", "C:\\"}, '-', false, "C:"},
        {{"cfg", "/pc"}, '-', false, "/pc"},  // a POSIX path is kept as given
        {{"cfg", "dir", "local"}, 'l', false, "dir"}, {{"cfg", "dir", "NG"}, 'N', true, "dir"},
        {{"cfg", "dir", "G"}, 'G', false, "dir"},     {{"cfg", "dir", "RG2"}, 'R', false, "dir"},
    };
    for (const auto& c : cases) {
        start(c.params);
        EXPECT_EQ(door.caller_mode, c.mode) << c.params.back();
        EXPECT_EQ(door.non_stop, c.non_stop) << c.params.back();
        EXPECT_EQ(door.system_dir, c.system_dir);
        EXPECT_EQ(door.config_file_name, "cfg");
        EXPECT_EQ(door.pcbsys_path.str(), std::string(c.system_dir) + "\\PCBOARD.SYS");
        EXPECT_EQ(door.door_bat_path.str(), std::string(c.system_dir) + "\\$DOOR.BAT");
    }
    // The record starts with its LOCAL defaults: "-1", eleven blanks, then the port speed at
    // offset 13 and the connect speed at 18, which makes 23 characters.
    EXPECT_EQ(get_field(door.pcb_sys.raw, 0, 23), "-1           19200Local");
}

// Options before the parameters: --line names COM1's line over DOOR_COM1, --check asks
// for a report; the parameters after them count as if the options were not there.
TEST_F(Startup, OptionsBeforeTheParameters) {
    // Options count only ahead of the first parameter, and --line only with a value after it;
    // otherwise the word is itself a parameter, as the counts of 4 and 1 show.
    struct {
        std::vector<std::string> words;
        const char* com1;  // DOOR_COM1 afterwards (it was "stdio" before)
        bool check;
        int params;
        bool local;
    } cases[] = {
        {{"--line", "tcp:127.0.0.1:2323", "cfg", "dir"}, "tcp:127.0.0.1:2323", false, 2, false},
        {{"--check", "--line", "fd:4", "cfg", "dir", "LOCAL"}, "fd:4", true, 3, true},
        {{"cfg", "dir", "--line", "fd:4"}, "stdio", false, 4, false},  // a parameter there
        {{"--line"}, "stdio", false, 1, false},                        // no value: a parameter
    };
    for (const auto& c : cases) {
        // An accepted --line overwrites this variable, so it is put back for each case.
        setenv("DOOR_COM1", "stdio", 1);
        start(c.words);
        EXPECT_STREQ(std::getenv("DOOR_COM1"), c.com1) << c.words[0];
        EXPECT_EQ(door.check_only, c.check) << c.words[0];
        EXPECT_EQ(door.param_count, c.params) << c.words[0];
        EXPECT_EQ(local_requested(), c.local) << c.words[0];
        if (c.params >= 2) {
            EXPECT_EQ(door.config_file_name, "cfg");
        }
    }
    unsetenv("DOOR_COM1");
}

TEST_F(Startup, LocalSetupReadsDatAndRecordOne) {
    // Level 110 is put in record 1, so finding it later proves that local_setup() read that
    // record.
    host.user(1).byte(107, 110);
    host.sys.text(84, 25, "");  // PCBOARD.SYS plays no part in LOCAL mode
    host.write();
    setenv("DOOR_DRIVE_C", dir.path().c_str(), 1);
    start({"cfg", "C:\\", "LOCAL"});
    set_clock(2026, 12, 22, 9, 45);
    // Set by hand because the test calls local_setup() directly.
    door.local_mode = true;  // as door_startup finds it
    local_setup();
    unsetenv("DOOR_DRIVE_C");
    EXPECT_EQ(door.caller_mode, 'K');
    EXPECT_EQ(door.user_name, "SYSOP");
    EXPECT_EQ(door.first_name, "SYSOP");
    EXPECT_EQ(door.baud_text, "Local");
    EXPECT_EQ(door.security_level, 110);
    EXPECT_TRUE(door.ansi_graphics);  // PCBOARD.DAT line 5
    const std::uint8_t* sys = door.pcb_sys.raw;
    EXPECT_EQ(get_int16(sys, pcbsys::time_allowed), 120);
    // The logon time is taken from the clock: 09:45 is minute 9 * 60 + 45 = 585, and the same time
    // is also stored as text.
    EXPECT_EQ(get_int16(sys, pcbsys::logon_minute), 9 * 60 + 45);
    EXPECT_EQ(get_field(sys, pcbsys::logon_time, 5), "09:45");
    EXPECT_EQ(get_int16(sys, pcbsys::user_record), 1);
    EXPECT_EQ(sys[pcbsys::graphics], 'Y');
    EXPECT_EQ(get_field(sys, pcbsys::caller_alarm, 2), "-1");
}

// Interrupt and hardware select the other driver, but a local connection uses the BIOS one
// regardless. PCBoard also means BIOS and is the one case that turns local echo off; an empty
// first line gives BIOS with echo.
TEST_F(Startup, DriverChoice) {
    struct {
        const char* first_line;
        bool local;
        bool bios;
        bool echo;
    } cases[] = {
        {"Interrupt", false, false, true}, {"hardware", false, false, true},
        {"Interrupt", true, true, true},   {"Bios", false, true, true},
        {"PCBoard", false, true, false},   {"", false, true, true},
    };
    for (const auto& c : cases) {
        dir.write("STORE.CNF", std::string(c.first_line) + "\r\nmore\r\n");
        start({"STORE.CNF", dir.path()});
        // Has to be set before the choice is read, because it can override the name in the file.
        door.local_connection = c.local;
        read_driver_choice();
        EXPECT_EQ(door.use_bios_driver, c.bios) << c.first_line << " local " << c.local;
        EXPECT_EQ(door.local_echo, c.echo) << c.first_line << " local " << c.local;
    }
    start({"NONE", dir.path()});
    read_driver_choice();  // never opened
    EXPECT_TRUE(door.use_bios_driver);
}

TEST_F(Startup, NewDayRestartsMinutesUsedToday) {
    start({"cfg", dir.path()});
    set_clock(2026, 12, 22, 10, 0);
    // The date matches the clock, so the first call keeps the 30 minutes.
    set_field(door.user_rec.raw, users::last_date_on, 6, "261222");
    set_int16(door.user_rec.raw, users::minutes_today, 30);
    update_last_call();
    EXPECT_EQ(get_int16(door.user_rec.raw, users::minutes_today), 30);
    // One minute past midnight is enough: the changed date, not the hours since the last call,
    // sets the count to 0.
    set_clock(2026, 12, 23, 0, 1);
    update_last_call();
    EXPECT_EQ(get_field(door.user_rec.raw, users::last_date_on, 6), "261223");
    EXPECT_EQ(get_int16(door.user_rec.raw, users::minutes_today), 0);
}

}  // namespace
