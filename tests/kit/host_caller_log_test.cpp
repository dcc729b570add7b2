// Caller-log entries (62 characters + CR LF), the printer without ANSI sequences, and
// the file copy with its 61440-byte blocks.
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>

#include "doorkit/host/caller_log.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/heap_text.h"
#include "tests/kit/host_test_env.h"

namespace {

// Drives the kit's caller log, printer output and file copying against real files in a temporary
// directory and compares the bytes read back. SetUp runs the base set-up first, starts a "NONE"
// session, then points the log at CALLER and, through DOOR_LPT1, the printer at printer.txt. The
// tests share those two files through the global door record, so changing its log path or printer
// field changes what the calls write.
class CallerLog : public hosttest::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        start({"NONE", dir.path()});
        door.local_connection = true;
        door.host_cfg.caller_log_path = dir.file("CALLER");
        save_heap_text(door.host_cfg.printer_port, "1");
        setenv("DOOR_LPT1", dir.file("printer.txt").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DOOR_LPT1");
        HostTest::TearDown();
    }
    // The switch is a two-character field in the raw PCBOARD.SYS record: "-1" is on, " 0" off.
    void printer_on(bool on) { set_field(door.pcb_sys.raw, pcbsys::printer, 2, on ? "-1" : " 0"); }
};

// Seventy characters are cut to 62, and ten get 52 blanks. show_and_log puts six blanks before its
// 16 characters, so 40 more fill the entry.
TEST_F(CallerLog, EntriesAreExactly62Characters) {
    log_line(std::string(70, 'a'));
    log_line("0123456789");
    show_and_log("Carrier Lost ...", false);
    EXPECT_EQ(dir.read("CALLER"), std::string(62, 'a') + "\r\n" + "0123456789" +
                                      std::string(52, ' ') + "\r\n" + "      Carrier Lost ..." +
                                      std::string(40, ' ') + "\r\n");
}

TEST_F(CallerLog, AppendsToWhatIsThere) {
    dir.write("CALLER", "earlier\r\n");
    log_line("x");
    EXPECT_EQ(dir.read("CALLER"), "earlier\r\nx" + std::string(61, ' ') + "\r\n");
}

TEST_F(CallerLog, NoPathNoEntry) {
    door.host_cfg.caller_log_path = "";
    log_line("nothing");
    EXPECT_FALSE(dir.exists("CALLER"));
}

// The printed line has ten blanks in front and no padding, unlike the log entry.
TEST_F(CallerLog, PrinterGetsTheTextIndented) {
    dir.write("printer.txt", "");
    printer_on(true);
    show_and_log("Carrier Lost ...", false);
    EXPECT_EQ(dir.read("printer.txt"), "          Carrier Lost ...\r\n");
    printer_on(false);
    log_line("not printed");
    EXPECT_EQ(dir.read("printer.txt"), "          Carrier Lost ...\r\n");
}

TEST_F(CallerLog, PrintTextLeavesAnsiOut) {
    // A sequence ends at its first letter: in "[1;1HHello" the first H is dropped and the second
    // printed. The "7b" literal stands apart because \x1B would otherwise take its digits into the
    // hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1B[1;33m", ""},
        {"\x1B[1;33m\x1B[0mA", "A"},
        {"a\x1B"
         "7b",
         "ab"},           // ESC and the character after it
        {"x\x1B[", "x"},  // never past the end
        {"x\x1B", "x"},
        {"\x1B[2J\x1B[1;1HHello", "Hello"},
        {"plain text", "plain text"},
    };
    for (const auto& [in, out] : cases) {
        dir.write("printer.txt", "");
        print_text(in);
        EXPECT_EQ(dir.read("printer.txt"), out) << in;
    }
}

TEST_F(CallerLog, CopyFileMovesEveryByte) {
    std::string data;
    // Multiplying by 7 runs through all 256 byte values, CR, LF and zero included. 100000 bytes
    // make one full block and a rest of 38560.
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7));
    dir.write("big.bin", data);
    copy_file(dir.file("big.bin"), dir.file("copy.bin"));
    EXPECT_EQ(dir.read("copy.bin"), data);
    // Exactly one block: the copy must end cleanly with no rest to move.
    std::string exact(61440, 'z');
    dir.write("exact.bin", exact);
    copy_file(dir.file("exact.bin"), dir.file("copy2.bin"));
    EXPECT_EQ(dir.read("copy2.bin"), exact);
}

TEST_F(CallerLog, RenameOrCopy) {
    dir.write("EVENT.SYS", "run the event\r\n");
    dir.write("EVENT.BAT", "old");
    rename_or_copy(dir.file("EVENT.SYS"), dir.file("EVENT.BAT"));
    EXPECT_FALSE(dir.exists("EVENT.SYS"));
    EXPECT_EQ(dir.read("EVENT.BAT"), "run the event\r\n");
    rename_or_copy(dir.file("MISSING"), dir.file("OTHER"));
    EXPECT_FALSE(dir.exists("OTHER"));
    // An empty source still counts as present, so its target must appear with no bytes.
    dir.write("EMPTY.SYS", "");
    rename_or_copy(dir.file("EMPTY.SYS"), dir.file("EMPTY.BAT"));
    EXPECT_TRUE(dir.exists("EMPTY.BAT"));
    EXPECT_EQ(dir.read("EMPTY.BAT"), "");
}

TEST_F(CallerLog, FullDiskIsReported) {
    // A file-size limit stands in for a full disk: the write stops short at 1000 bytes.
    dir.write("src.bin", std::string(5000, 'q'));
    std::string target = dir.file("T.BIN");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Without this the signal's default action would kill the test; ignored, the write fails with
    // an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit drops; the hard one stays, so the old value can be set again.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    copy_file(dir.file("src.bin"), target);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(dir.exists("T.BIN"));
    // The message is cut to 62 characters as the log entry is, since a long temporary path may not
    // fit.
    EXPECT_NE(dir.read("CALLER").find(("      Sorry, no disk space for " + target).substr(0, 62)),
              std::string::npos);
}

}  // namespace
