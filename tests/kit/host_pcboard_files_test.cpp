// PCBOARD.SYS, PCBOARD.DAT and USERS: what the door takes from them, its refusals, and
// the write-back that returns every byte it does not interpret.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "doorkit/host/door_state.h"
#include "doorkit/host/pcboard_files.h"
#include "doorkit/util/heap_text.h"
#include "tests/kit/host_test_env.h"

using hosttest::exit_code_of;

namespace {

// Drives the host-file readers and writers against files built in a temporary directory. A test
// edits host.sys, host.dat or a USERS record, and read_all() then writes the files and reads them
// as a door start does. PCBOARD.SYS supplies the caller and the record number, and PCBOARD.DAT the
// path of USERS and the expiry switch, so load_user() has to run after both. Tests that need a
// different start, several cases or a damaged file make these calls themselves.
class PcbFiles : public hosttest::HostTest {
  protected:
    // A normal start as far as the host files go.
    void read_all(const std::vector<std::string>& extra = {}) {
        host.write();
        start_remote(extra);
        read_pcboard_sys();
        read_pcboard_dat();
        load_user();
    }
};

// The name, language and speed come from PCBOARD.SYS, while security level 20 comes from the USERS
// record, so this also shows that load_user() found the caller.
TEST_F(PcbFiles, TakesTheCallerFromPcboardSys) {
    host.sys.text(80, 4, ".FR").text(25, 15, "MARY").text(84, 25, "MARY SMITH");
    read_all();
    EXPECT_FALSE(door.local_connection);
    EXPECT_EQ(door.baud_text, "2400");
    EXPECT_TRUE(door.ansi_graphics);
    EXPECT_EQ(door.first_name, "MARY");
    EXPECT_EQ(door.user_name, "MARY SMITH");
    EXPECT_EQ(door.language_ext, ".FR");
    EXPECT_EQ(door.security_level, 20);
}

TEST_F(PcbFiles, LocalConnectSpeed) {
    // Connect speed "Local" marks a local connection, and '7' in byte 11 turns ANSI graphics off
    // and seven-bit on together.
    host.sys.text(18, 5, "Local").byte(11, '7');
    read_all();
    EXPECT_TRUE(door.local_connection);
    EXPECT_EQ(door.baud_text, "Local");
    EXPECT_FALSE(door.ansi_graphics);
    EXPECT_TRUE(door.seven_bit);
}

struct DatCase {
    int line;
    const char* value;
    const char* what;
};

// Each line of PCBOARD.DAT as the reader takes it.
TEST_F(PcbFiles, DatValues) {
    // The cases mark the edges of each conversion. A switch takes a capital Y but not a small one,
    // and also "-1". A number may have leading blanks, but a trailing blank or letters give 0.
    // COM2 becomes port 1, and a name without a digit becomes -1, as NONE does. Texts are cut to
    // their field: ".ARCX" to four characters, the event time to seven.
    const DatCase cases[] = {
        {5, "y", "local_graphics false"}, {5, "Y", "local_graphics true"},
        {89, "  15", "timeout 15"},       {89, "15 ", "timeout 0"},
        {89, "abc", "timeout 0"},         {52, "COM2", "port 1"},
        {52, "NONE", "port -1"},          {52, "COM", "port -1"},
        {61, "-1", "offhook true"},       {90, "-1", "network true"},
        {96, ".ARCX", "ext .ARC"},        {113, "01:30 extra", "event time 01:30 e"},
    };
    for (const auto& c : cases) {
        // A fresh set of files for each case keeps one case's changed line out of the next.
        qtest::HostSystem h(dir);
        h.dat.set(c.line, c.value);
        h.dat.set(91, "3");
        h.write();
        start_remote();
        read_pcboard_sys();
        read_pcboard_dat();
        const PcbDatSettings& s = door.host_cfg;
        std::string got;
        // Only the setting the changed line feeds is turned into text, so one table of strings can
        // check switches, numbers and texts alike.
        switch (c.line) {
            case 5:
                got = s.local_graphics ? "local_graphics true" : "local_graphics false";
                break;
            case 89:
                got = "timeout " + std::to_string(s.keyboard_timeout);
                break;
            case 52:
                got = "port " + std::to_string(door.com_port);
                break;
            case 61:
                got = s.offhook_at_logoff ? "offhook true" : "offhook false";
                break;
            case 90:
                got = s.network ? "network true" : "network false";
                break;
            case 96:
                got = "ext " + s.archive_ext.str();
                break;
            case 113:
                got = "event time " + s.event_time.str();
                break;
        }
        EXPECT_EQ(got, c.what) << "line " << c.line << " = \"" << c.value << "\"";
    }
}

TEST_F(PcbFiles, DatTextsColourAndNetworkLog) {
    host.dat.set(90, "-1").set(91, "7").set(110, "44").set(111, "1;33;45");
    host.dat.set(97, "HELLO").set(106, "BYE");
    read_all();
    const PcbDatSettings& s = door.host_cfg;
    EXPECT_EQ(heap_text_value(s.sysop_name), "THE SYSOP");
    EXPECT_EQ(s.users_path.str(), dir.path() + "/USERS");
    EXPECT_EQ(s.caller_log_path.str(), dir.path() + "/CALLER7");
    EXPECT_EQ(s.closing_file.str(), dir.path() + "/CLOSING");
    EXPECT_EQ(heap_text_value(s.sysop_macros[0]), "HELLO");
    EXPECT_EQ(heap_text_value(s.sysop_macros[9]), "BYE");
    EXPECT_EQ(door.colour_table[0], "1;33;45;");  // line 111, ";", line 110, cut to 8
}

// Every field PCBOARD.DAT fills, from one file with a value of its own on each line kept
// (every switch on, for a field filled from another's line stays off): a field filled
// from the wrong line, or converted the wrong way, shows as a wrong value. The two kept
// lines that are skipping reads have a '#' line before them, passed over.
TEST_F(PcbFiles, EveryKeptLineFillsItsField) {
    // A path far longer than a DOS name shows that this field is kept whole; the off-hook command
    // below, 300 characters long, is cut to 254.
    const std::string node_status = dir.path() + "/" + std::string(200, 'n');
    host.dat.set(2, "ANN SYSOP").set(5, "Y").set(29, dir.path() + "/USERS.NEW");
    host.dat.set(30, dir.path() + "/CALLS").set(41, node_status).set(47, dir.path() + "/BYE");
    host.dat.set(52, "COM3").set(56, std::string(300, 'A')).set(57, "-1").set(61, "Y");
    host.dat.set(71, "Yes").set(78, "-1").set(81, "-1").set(89, "  7").set(90, "-1");
    host.dat.set(91, "4").set(96, ".LZH").set(110, "41").set(111, "1;32").set(112, "-1");
    host.dat.set(113, "23:45").set(114, "-12").set(116, "Y").set(119, "LPT2");
    for (int i = 0; i < 10; ++i) host.dat.set(97 + i, "MACRO " + std::to_string(i + 1));
    // The higher line is inserted first, so the insertion at 52 cannot shift the place meant for
    // the one at 113.
    host.dat.insert_before(113, "# the event").insert_before(52, "# the port");
    host.write();
    start_remote();
    read_pcboard_sys();
    read_pcboard_dat();

    const PcbDatSettings& s = door.host_cfg;
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    struct Field {
        // Values are compared as text, so fields of different types share one loop, and the name
        // starts with the line number to make a failure point at its line.
        std::string name, got, expected;
    };
    std::vector<Field> fields = {
        {"2 sysop_name", heap_text_value(s.sysop_name).str(), "ANN SYSOP"},
        {"5 local_graphics", flag(s.local_graphics), "true"},
        {"29 users_path", s.users_path.str(), dir.path() + "/USERS.NEW"},
        {"30 caller_log_path", s.caller_log_path.str(), dir.path() + "/CALLS4"},
        {"41 node_status_path", s.node_status_path.str(), node_status},
        {"47 closing_file", s.closing_file.str(), dir.path() + "/BYE"},
        {"52 com_port", std::to_string(door.com_port), "2"},
        {"56 offhook_command", heap_text_value(s.offhook_command).str(), std::string(254, 'A')},
        {"57 ignore_cts", flag(door.ignore_cts), "true"},
        {"61 offhook_at_logoff", flag(s.offhook_at_logoff), "true"},
        {"71 allow_all_chars", flag(s.allow_all_chars), "true"},
        {"78 exit_to_dos_after_call", flag(s.exit_to_dos_after_call), "true"},
        {"81 check_expiration", flag(s.check_expiration), "true"},
        {"89 keyboard_timeout", std::to_string(s.keyboard_timeout), "7"},
        {"90 network", flag(s.network), "true"},
        {"91 node_number", heap_text_value(s.node_number).str(), "4"},
        {"96 archive_ext", s.archive_ext.str(), ".LZH"},
        {"110/111 colour_table[0]", door.colour_table[0].str(), "1;32;41"},
        {"112 event_active", flag(s.event_active), "true"},
        {"113 event_time", s.event_time.str(), "23:45"},
        {"114 event_lead_minutes", std::to_string(s.event_lead_minutes), "-12"},
        {"116 event_keep_limit", flag(s.event_keep_limit), "true"},
        {"119 printer_port", heap_text_value(s.printer_port).str(), "LPT2"},
    };
    for (int i = 0; i < 10; ++i)
        fields.push_back({std::to_string(97 + i) + " sysop_macros",
                          heap_text_value(s.sysop_macros[i]).str(),
                          "MACRO " + std::to_string(i + 1)});
    for (const Field& f : fields) EXPECT_EQ(f.got, f.expected) << "line " << f.name;
}

// A '#' line is passed over by a skipping read but taken by a value read.
TEST_F(PcbFiles, HashLines) {
    {
        qtest::HostSystem h(dir);
        h.dat.insert_before(3, "# comment");  // line 3 is a skipping read
        h.write();
        start_remote();
        read_pcboard_sys();
        read_pcboard_dat();
        EXPECT_EQ(door.host_cfg.users_path.str(), dir.path() + "/USERS");
        EXPECT_EQ(door.host_cfg.keyboard_timeout, 10);
    }
    {
        qtest::HostSystem h(dir);
        h.dat.insert_before(2, "# comment");  // line 2 is a value read
        h.write();
        start_remote();
        read_pcboard_sys();
        read_pcboard_dat();
        EXPECT_EQ(heap_text_value(door.host_cfg.sysop_name), "# comment");
        EXPECT_EQ(door.host_cfg.users_path.str(), "0");  // line 28 moved to 29
    }
}

TEST_F(PcbFiles, ExpiryDecidesTheSecurityLevel) {
    // Level 10 replaces 20 only when the check is on and the date has passed. "000000" means no
    // expiry date, and "991231" counts as still to come, not as 1999.
    struct {
        const char* check;
        const char* expiry;
        int security;
    } cases[] = {
        {"-1", "200101", 10}, {"-1", "000000", 20}, {" 0", "200101", 20}, {"-1", "991231", 20}};
    for (const auto& c : cases) {
        qtest::HostSystem h(dir);
        h.dat.set(81, c.check);
        h.user(1).text(185, 6, c.expiry);
        h.write();
        start_remote();
        read_pcboard_sys();
        read_pcboard_dat();
        load_user();
        EXPECT_EQ(door.security_level, c.security) << c.check << " " << c.expiry;
    }
}

TEST_F(PcbFiles, RecordThreeIsReadFromByte800) {
    // USERS records are 400 bytes long and numbered from 1, so record 3 starts at (3 - 1) * 400 =
    // 800. The distinct level and name tell it from its neighbours.
    host.user(3).byte(107, 77).text(0, 25, "THIRD");
    host.sys.int16(23, 3);
    read_all();
    EXPECT_EQ(door.security_level, 77);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(door.user_rec.raw), 5), "THIRD");
}

TEST_F(PcbFiles, WriteBackReturnsEveryByte) {
    host.user(2);
    // Bytes that are not plain text are placed in the record so that a write-back which rebuilt it
    // from known fields, or converted it, would show as a difference.
    host.sys.int16(23, 2).byte(40, 0xB0).byte(111, 0x01);
    read_all();
    // The copies are taken after the read and before the change, so they hold what the write-back
    // has to give back.
    std::string users_before = dir.read("USERS");
    std::string sys_before = dir.read("PCBOARD.SYS");
    door.pcb_sys.raw[pcbsys::conference] = 40;  // above 39: both conferences go to 0
    door.user_rec.raw[users::last_conference] = 40;
    save_user();
    write_pcboard_sys();
    std::string users_after = dir.read("USERS");
    std::string sys_after = dir.read("PCBOARD.SYS");
    ASSERT_EQ(users_after.size(), users_before.size());
    ASSERT_EQ(sys_after.size(), 128u);
    // The expected images differ in one byte each: last_conference at offset 192 of record 2,
    // which starts at 400, and the conference at offset 65 of PCBOARD.SYS. A change to another
    // byte fails the comparison.
    users_before[400 + 192] = 0;
    sys_before[65] = 0;
    EXPECT_EQ(users_after, users_before);
    EXPECT_EQ(sys_after, sys_before);
}

// The write-back leaves PCBOARD.SYS as the host set it up: a link stays a link and the
// file it names takes the new bytes; the mode, owner and group stay (owner and group
// only where this process may give them, as root); no temporary is left beside it.
struct HostSysShape {
    const char* name;
    // When set, the file is moved to node1 and PCBOARD.SYS becomes a link to it; the mode below
    // then belongs to the file, not the link.
    bool linked;
    mode_t mode;
};

TEST_F(PcbFiles, WriteBackKeepsTheFileAsTheHostSetIt) {
    const HostSysShape shapes[] = {
        {"a link to the node's file", true, 0644},
        {"a group-writable file of the BBS's user", false, 0660},
        {"a file readable by its owner only", false, 0600},
    };
    for (const HostSysShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        host.write();
        // Names the file that holds the bytes, which is the link's target in the linked case; mode
        // and owner are set and checked there.
        std::string real = dir.file("PCBOARD.SYS");
        if (shape.linked) {
            dir.mkdir("node1");
            real = dir.file("node1/PCBOARD.SYS");
            // The rename has to come first, because symlink() fails while the name is still taken.
            ASSERT_EQ(::rename(dir.file("PCBOARD.SYS").c_str(), real.c_str()), 0);
            ASSERT_EQ(::symlink(real.c_str(), dir.file("PCBOARD.SYS").c_str()), 0);
        }
        ASSERT_EQ(::chmod(real.c_str(), shape.mode), 0);
        const bool root = ::geteuid() == 0;
        if (root) {
            // Ids other than root's own make a file that was recreated, and not given back its
            // owner, show up.
            ASSERT_EQ(::chown(real.c_str(), 1, 2), 0);
        }
        start_remote({});
        read_pcboard_sys();
        door.pcb_sys.raw[pcbsys::conference] = 7;
        write_pcboard_sys();
        struct stat link {
        }, st{};
        // lstat() looks at the name itself and so can see a link; the stat() below follows it to
        // the file.
        ASSERT_EQ(::lstat(dir.file("PCBOARD.SYS").c_str(), &link), 0);
        EXPECT_EQ(S_ISLNK(link.st_mode), shape.linked);
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file type, which st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, shape.mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 1u);
            EXPECT_EQ(st.st_gid, 2u);
        }
        EXPECT_EQ(dir.read("PCBOARD.SYS"),
                  std::string(reinterpret_cast<const char*>(door.pcb_sys.raw), 128));
        // The walk goes into node1 too, since a temporary for a linked file could be left beside
        // the target.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            EXPECT_EQ(e.path().string().find("$$$"), std::string::npos) << e.path();
        ::unlink(dir.file("PCBOARD.SYS").c_str());
    }
}

TEST_F(PcbFiles, DosPathsThroughTheDriveMapping) {
    host.use_dos_paths();
    host.write();
    setenv("DOOR_DRIVE_C", dir.path().c_str(), 1);
    // The closing backslash is dropped, giving "C:", because the file name is added with a
    // backslash of its own. The drive variable is set beforehand so that the reads below find the
    // temporary directory.
    start({"NONE", "C:\\"});
    EXPECT_EQ(door.system_dir, "C:");
    EXPECT_EQ(door.pcbsys_path, "C:\\PCBOARD.SYS");
    read_pcboard_sys();
    read_pcboard_dat();
    load_user();
    EXPECT_EQ(door.security_level, 20);
    // The environment belongs to the whole process, so the mapping is taken out again before other
    // tests run.
    unsetenv("DOOR_DRIVE_C");
}

// The fatal refusals: the message in "$door.err", exit code 99.
TEST_F(PcbFiles, FatalRefusals) {
    struct {
        const char* what;
        // Runs after the files are written, so a case that edits h.dat has to write PCBOARD.DAT
        // again itself.
        void (*spoil)(qtest::HostSystem&, const qtest::TempDir&);
        const char* message;
    } cases[] = {
        {"no PCBOARD.SYS",
         [](qtest::HostSystem&, const qtest::TempDir& d) {
             std::remove(d.file("PCBOARD.SYS").c_str());
         },
         " Error: Can't open: "},
        {"no PCBOARD.DAT",
         [](qtest::HostSystem&, const qtest::TempDir& d) {
             std::remove(d.file("PCBOARD.DAT").c_str());
         },
         " Error: Can't open: "},
        {"no USERS",
         [](qtest::HostSystem&, const qtest::TempDir& d) { std::remove(d.file("USERS").c_str()); },
         " Error: Can't open: "},
        {"short USERS",
         [](qtest::HostSystem&, const qtest::TempDir& d) {
             // Record 3 needs bytes 800 to 1199, so 950 bytes let the file open and reach the
             // record but supply only 150 of its 400 bytes.
             d.write("USERS", std::string(950, 'x'));
         },
         " Error: Error reading USER record"},
        {"truncated DAT",
         [](qtest::HostSystem& h, const qtest::TempDir& d) {
             std::string all = h.dat.bytes();
             d.write("PCBOARD.DAT", all.substr(0, all.size() / 2));
         },
         " Error: Incomplete file: "},
        {"USERS named past the system's limit",
         [](qtest::HostSystem& h, const qtest::TempDir& d) {
             // On Linux a path is limited to 4096 bytes, which 4100 letters exceed. The expected
             // message gives only the start of the name, as the check searches for a piece of the
             // entry.
             h.dat.set(29, "/srv/" + std::string(4100, 'u'));
             d.write("PCBOARD.DAT", h.dat.bytes());
         },
         " Error: PCBOARD.DAT line 29 names a file longer than the system takes: /srv/uuuuuuuuuu"},
        {"closing file named past the system's limit",
         [](qtest::HostSystem& h, const qtest::TempDir& d) {
             h.dat.set(47, "gen/" + std::string(4100, 'c'));
             d.write("PCBOARD.DAT", h.dat.bytes());
         },
         " Error: PCBOARD.DAT line 47 names a file longer than the system takes: gen/cccccccccc"},
    };
    for (const auto& c : cases) {
        qtest::HostSystem h(dir);
        h.sys.int16(23, 3).text(18, 5, "Local");  // no line: the fatal path talks locally
        h.user(3);
        h.write();
        c.spoil(h, dir);
        // New entries are added to the end of this file, so one left by an earlier case could
        // satisfy the search below.
        std::remove(dir.file("$door.err").c_str());
        start_remote();
        press_local_keys();
        // All three reads run in the child in their normal order, and the case ends at the first
        // one that refuses.
        int code = exit_code_of([] {
            read_pcboard_sys();
            read_pcboard_dat();
            load_user();
        });
        EXPECT_EQ(code, 99) << c.what;
        std::string err = dir.read("$door.err");
        EXPECT_NE(err.find("\r\n" + std::string(c.message)), std::string::npos)
            << c.what << ": " << err;
        EXPECT_EQ(err.substr(err.size() - 2), "\r\n") << c.what;
        // A refusal must leave the host's PCBOARD.SYS as it was; the case that deleted the file
        // has nothing to compare.
        if (dir.exists("PCBOARD.SYS")) {
            EXPECT_EQ(dir.read("PCBOARD.SYS"), h.sys.bytes()) << c.what;
        }
    }
}

// An unusable PCBOARD.SYS ends with exit code 0 and removes $DOOR.BAT for '-', 'N', 'R'.
TEST_F(PcbFiles, UnusablePcboardSys) {
    struct {
        const char* what;
        // Works on the record in memory before host files are written, unlike the spoilers of the
        // fatal cases.
        void (*spoil)(qtest::HostRecord&);
        const char* mode;
        bool bat_removed;
    } cases[] = {
        {"name starts with a space", [](qtest::HostRecord& r) { r.text(84, 25, " JOHN"); }, "",
         true},
        {"record number blank", [](qtest::HostRecord& r) { r.text(23, 2, "  "); }, "N", true},
        {"record number -1", [](qtest::HostRecord& r) { r.text(23, 2, "-1"); }, "G", false},
        {"truncated", [](qtest::HostRecord& r) { r.bytes().resize(100); }, "R", true},
    };
    for (const auto& c : cases) {
        qtest::HostSystem h(dir);
        c.spoil(h.sys);
        h.write();
        // Created anew for each case, so its absence afterwards can only come from the exit path.
        dir.write("$DOOR.BAT", "rem\r\n");
        // An empty mode means no third parameter, which leaves the caller mode at '-'.
        if (*c.mode)
            start_remote({c.mode});
        else
            start_remote();
        EXPECT_EQ(exit_code_of([] { read_pcboard_sys(); }), 0) << c.what;
        EXPECT_EQ(!dir.exists("$DOOR.BAT"), c.bat_removed) << c.what;
    }
}

}  // namespace
