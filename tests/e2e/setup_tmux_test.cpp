// quorsetup in a real terminal: tmux runs it 80x25, the test types like a sysop, reads
// the screen and checks the file written.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_terminal.h"

namespace {

using qtest::TmuxTerminal;

// The UTF-8 locale is needed because the prompts are matched with their fill character U+2591,
// which is more than one byte; TERM=screen is a terminal type that tmux emulates.
const qtest::EnvList kEnv = {{"LANG", "C.UTF-8"}, {"TERM", "screen"}};

// Resolves symbolic links and dot segments so that two spellings of one directory compare equal. A
// path that can't be resolved, such as one that does not exist, comes back unchanged.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

// quorsetup as `make install` lays it out: PREFIX/bin/quorsetup, the helper programs in
// PREFIX/libexec/quorval. Returns the program's path.
std::string install_quorsetup(const qtest::TempDir& dir) {
    dir.mkdir("prefix/bin");
    // Stays empty: the tests compare only the path of this directory, they run nothing from it.
    dir.mkdir("prefix/libexec/quorval");
    const std::string bin = dir.file("prefix/bin/quorsetup");
    // A real copy, not a link, so the running program lies under the prefix and not in the build
    // tree.
    std::filesystem::copy_file(QUORSETUP_BIN, bin);
    std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
    return bin;
}

// The path expected in the written file. It is resolved because the temporary directory itself may
// be reached through a symbolic link. install_quorsetup must have made the directory first, or
// real_path has nothing to resolve.
std::string installed_utility_dir(const qtest::TempDir& dir) {
    return real_path(dir.file("prefix/libexec/quorval"));
}

// Splits at CR LF only: a lone LF stays inside its line, and whatever follows the last CR LF is
// dropped. "a\r\nb\r\nc" gives a and b.
std::vector<std::string> dos_lines_of(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(bytes.substr(start, end - start));
    return out;
}

// Ends every line with CR LF, the last one too, so an empty string at the end of the list still
// counts as a line: {"a", ""} gives "a\r\n\r\n".
std::string dos_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// Waits for a prompt on row 23 (0-based row 22), then sends the keys that answer it.
void answer(TmuxTerminal& t, const std::string& prompt, const std::vector<std::string>& keys) {
    // A failed ASSERT leaves only this helper, without sending the keys; the calling test goes on
    // to its next statement. An empty key list turns the call into a plain wait.
    ASSERT_TRUE(t.wait_for(prompt, 15000)) << "no prompt: " << prompt << "\n" << t.capture();
    t.send_keys(keys);
}

// Everything the pane shows, its scrolled-off history included (messages printed after
// the full-screen dialogue ends may have scrolled up).
std::string whole_pane(TmuxTerminal& t) {
    // -S - starts at the oldest history line, and -J joins wrapped lines so that a message wider
    // than the pane can still be found in one piece.
    return t.tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"});
}

// quorsetup run through a shell that records its exit code in the test's directory (the
// pane's own exit status is not always reported once a full-screen program has run).
void start_quorsetup(TmuxTerminal& t, const qtest::TempDir& dir, int cols = 80, int rows = 25,
                     const std::string& program = QUORSETUP_BIN, const std::string& args = "") {
    // The semicolon makes the shell record the code whether quorsetup succeeds or not. args is
    // appended unquoted and without a separator, so callers pass it with a leading blank, as in "
    // STORE.CNF".
    t.start(TmuxTerminal::quote(program) + args + "; echo $? > " +
                TmuxTerminal::quote(dir.file(".exit")),
            dir.path(), kEnv, cols, rows);
}

// The exit code quorsetup recorded (-1 on time-out).
int exit_status(const qtest::TempDir& dir, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        const std::string code = qtest::read_file(dir.file(".exit"));
        // The shell creates the file before echo writes into it, so a poll may find it empty. The
        // newline at the end shows that the whole number has arrived.
        if (!code.empty() && code.back() == '\n') return std::atoi(code.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // No shell exit code is negative, so a time-out can't be taken for a result.
    return -1;
}

// Polls every 50 ms until ok() holds or the time is up. It suits conditions outside the screen
// text, such as a file that another process is still writing.
bool wait_until(const std::function<bool()>& ok, int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return ok();
}

// Counts the bells since the recording began, not since the last call. Callers therefore wait for
// a running total: at least 2 after the second refusal, at least 3 after the third.
int bell_count(const std::string& pane_output_file) {
    const std::string out = qtest::read_file(pane_output_file);
    return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
}

// Installed, a new store's utility directory is where the helper programs were installed.
// The dialogue needs no row 25: the common 80x24 terminal runs it as 80x25 does.
TEST(QuorsetupTerminal, EnterAtEveryQuestionWritesTheDefaults) {
    for (int rows : {25, 24}) {
        SCOPED_TRACE(rows);
        qtest::TempDir dir;
        TmuxTerminal t;
        start_quorsetup(t, dir, 80, rows, install_quorsetup(dir));
        ASSERT_TRUE(t.wait_for("Enter name of configuration file QUORVAL.CNF\u2591\u2591", 15000))
            << t.capture();
        // The prompt with its blank is 33 characters long, so column 33 of row 22 holds the Q of
        // QUORVAL.CNF.
        EXPECT_EQ(t.cursor(), std::make_pair(22, 33)) << "the cursor starts on the first character";
        // The 20 questions are the file name, driver, BBS name, two sysop names, three heading
        // lines, the address count and its 3 lines, the card letters, the department count, and a
        // name and location for each of 3 departments. The keys are sent without waiting for each
        // prompt.
        for (int i = 0; i < 20; ++i) t.send_keys({"Enter"});  // 21 answers, 20 of them asked
        ASSERT_EQ(exit_status(dir), 0) << t.capture();
        EXPECT_NE(whole_pane(t).find("wrote QUORVAL.CNF (25 lines)"), std::string::npos)
            << whole_pane(t);
        // The file has more lines than the dialogue has questions: the NUL line, the utility
        // directory and the three lines that repeat the BBS name and headings are filled in
        // unasked. Each count decides how many lines follow it: 3 address lines after the first
        // 03, 3 pairs after the second.
        EXPECT_EQ(dir.read("QUORVAL.CNF"), dos_lines({"Interrupt",
                                                      "The Quorval Store BBS",
                                                      "John",
                                                      "Doe",
                                                      "",
                                                      "Shop from home, day or night!",
                                                      "The Quorval Store BBS, Springfield",
                                                      "Voice (555) 555-0100   Data (555) 555-0199",
                                                      "03",
                                                      "",
                                                      "",
                                                      "",
                                                      "NUL",
                                                      installed_utility_dir(dir),
                                                      "The Quorval Store BBS",
                                                      "The Quorval Store BBS, Springfield",
                                                      "Voice (555) 555-0100   Data (555) 555-0199",
                                                      "",
                                                      "03",
                                                      "",
                                                      "",
                                                      "",
                                                      "",
                                                      "",
                                                      ""}));
    }
}

TEST(QuorsetupTerminal, TypedAnswersAndARefusedCount) {
    qtest::TempDir dir;
    // Made beforehand so that the location typed at the end exists and quorsetup has no reason to
    // ask about creating it.
    dir.mkdir("books");
    TmuxTerminal t;
    start_quorsetup(t, dir);
    // A bell leaves no mark on the captured screen, so the pane's raw output is recorded in this
    // file and searched for BEL bytes.
    const std::string bells = dir.file("pane-output");
    // The first character typed replaces the whole offered name: the file read at the end is
    // SHOP.CNF, with nothing left of QUORVAL.CNF.
    answer(t, "Enter name of configuration file QUORVAL", {"S", "H", "O", "P", ".", "C", "N", "F"});
    t.send_keys({"Enter"});
    ASSERT_TRUE(t.wait_for("1 - Interrupt")) << t.capture();
    // Recording starts only now, so bells from before this prompt can't enter the counts below.
    t.tmux({"pipe-pane", "-o", "-t", "t", "cat >> " + TmuxTerminal::quote(bells)});
    answer(t, "Enter your choice 1-3 1", {"4", "Enter"});  // out of range: beep, 1 again
    ASSERT_TRUE(wait_until([&] { return qtest::read_file(bells).find('\a') != std::string::npos; }))
        << "no bell for 4";
    EXPECT_EQ(t.row(22), "Enter your choice 1-3 1") << "the old value is back";
    t.send_keys({"2", "Enter"});
    ASSERT_TRUE(t.wait_for("Driver selected : Bios")) << t.capture();
    EXPECT_EQ(t.row(18), "") << "the driver list is cleared";
    // -l makes tmux send the text literally instead of looking it up as a key name.
    answer(t, "Enter your BBS Name", {"-l", "Night Owl"});
    t.send_keys({"F11"});  // a key the field does not know: beep
    // The second bell in the recording; the first was for the refused 4.
    ASSERT_TRUE(wait_until([&] { return bell_count(bells) >= 2; })) << "no bell for F11";
    t.send_keys({"Enter"});
    // End and two backspaces leave Jo, and the letters typed next make it Joan, so editing keys
    // keep the offered value where a typed first character would replace it.
    answer(t, "Sysop's First Name  John", {"End", "BSpace", "BSpace"});
    t.send_text("an");
    t.send_keys({"Enter"});
    // Right and Left bring the cursor back to the D, DC deletes it, leaving oe, and IC opens a
    // blank in front.
    answer(t, "Sysop's Last Name  Doe", {"Right", "Left", "DC", "IC"});  // Doe -> " oe"
    t.send_text("M");  // M replaces the inserted blank: Moe
    t.send_keys({"Enter"});
    answer(t, "1st Line of heading", {"-l", "Open all night"});
    t.send_keys({"Escape"});  // Esc accepts the field as typed
    answer(t, "2nd Line of heading", {"-l", "Night Owl, Dover"});
    t.send_keys({"NPage"});  // PgDn ends a field too
    answer(t, "3rd Line of heading", {"-l", "555-0101"});
    t.send_keys({"F5"});  // and so does a function key
    answer(t, "Number of address lines 3", {"7", "Enter"});
    ASSERT_TRUE(wait_until([&] { return bell_count(bells) >= 3; })) << "no bell for 7";
    EXPECT_EQ(t.row(22), "Number of address lines 3") << "the old value is back";
    t.tmux({"pipe-pane", "-t", "t"});  // stop listening for bells
    t.send_keys({"2", "Enter"});
    ASSERT_TRUE(t.wait_for("Number of Address lines  2")) << t.capture();
    answer(t, "Address Line ", {"-l", "Street"});
    t.send_keys({"Enter"});
    // The first answer must be seen as accepted before the next wait. Otherwise that wait could
    // match the first address field while it is still empty, and the city would be typed there.
    ASSERT_TRUE(t.wait_for("Address Line  Street")) << t.capture();
    answer(t, "Address Line \u2591", {"-l", "City, State"});
    t.send_keys({"Enter"});
    // Typed in small letters, written to the file as MV.
    answer(t, "Enter your choices (AVMDS or N", {"m", "v", "Enter"});
    answer(t, "How many departments 3", {"1", "Enter"});
    answer(t, "Department Name ", {"-l", "Books"});
    t.send_keys({"Enter"});
    answer(t, "Location of files (Example: D:\\DEPT) ", {"-l", dir.file("books")});
    t.send_keys({"Enter"});
    ASSERT_EQ(exit_status(dir), 0) << t.capture();
    // Run from the build tree, the utility directory is the installation's, never the tree.
    std::vector<std::string> written = dos_lines_of(dir.read("SHOP.CNF"));
    // Must stop the test on a wrong count, since written[12] is read next. With 2 address lines
    // and 1 department the file has 20 lines: 8 up to the headings, 1 + 2 for the address, NUL,
    // the utility directory, 3 repeated lines, the card letters, and 1 + 2 for the department.
    ASSERT_EQ(written.size(), 20u) << dir.read("SHOP.CNF");
    const std::string utility = written[12];
    EXPECT_EQ(utility.front(), '/') << utility;
    // The suffix "/libexec/quorval" is 16 characters long.
    EXPECT_EQ(utility.substr(utility.size() - 16), "/libexec/quorval") << utility;
    EXPECT_EQ(utility.find(real_path(std::string(TOOLS_DIR) + "/..")), std::string::npos)
        << utility;
    // The utility directory is taken from the file itself, as its value was checked above; here
    // only its place among the other lines is tested.
    EXPECT_EQ(dir.read("SHOP.CNF"), dos_lines({"Bios",
                                               "Night Owl",
                                               "Joan",
                                               "Moe",
                                               "",
                                               "Open all night",
                                               "Night Owl, Dover",
                                               "555-0101",
                                               "02",
                                               "Street",
                                               "City, State",
                                               "NUL",
                                               utility,
                                               "Night Owl",
                                               "Night Owl, Dover",
                                               "555-0101",
                                               "MV",
                                               "01",
                                               "Books",
                                               dir.file("books")}));
}

// A store's file kept by hand: LF line ends on some lines, counts without a leading zero,
// small card letters, its own order note, utility directory and remit-to lines, a Ctrl-Z
// after the last department, and a name the sysop types in other case than on disk.
const std::string kHandKept =
    "Interrupt\r\nHarbour Lights\nAnn\r\nSysop\r\n\r\nHead One\nHead Two\r\nHead Three\r\n"
    "2\r\nStreet?\r\nCity?\n10% off in May\r\n/opt/tools\r\nR1\r\nR2\r\nR3\r\nvm\r\n2\r\n"
    "Books\r\nbooks\\\r\nGames\r\nGAMES\r\n\x1A";

void write_hand_kept_store(const qtest::TempDir& dir) {
    dir.write("store.cnf", kHandKept);
    dir.mkdir("books");
    dir.mkdir("games");
}

TEST(QuorsetupTerminal, EnterAtEveryQuestionWritesAnExistingStoreBack) {
    qtest::TempDir dir;
    write_hand_kept_store(dir);
    TmuxTerminal t;
    // Asks for the name in capitals, while the file on disk is store.cnf.
    start_quorsetup(t, dir, 80, 25, QUORSETUP_BIN, " STORE.CNF");
    answer(t, "Enter name of configuration file STORE.CNF\u2591", {"Enter"});
    answer(t, "Enter your choice 1-3 1", {"Enter"});
    answer(t, "Enter your BBS Name Harbour Lights", {"Enter"});
    // The 14 questions left are two sysop names, three headings, the address count and 2 lines,
    // the card letters, the department count, and 2 names with 2 locations. The order note,
    // utility directory and remit-to lines are not asked, yet must survive.
    for (int i = 0; i < 14; ++i) t.send_keys({"Enter"});
    ASSERT_EQ(exit_status(dir), 0) << t.capture();
    // Compares raw bytes, because splitting into lines would hide a changed line end or a lost
    // Ctrl-Z.
    EXPECT_EQ(dir.read("store.cnf"), kHandKept);
    EXPECT_FALSE(dir.exists("STORE.CNF")) << "the file the door opens is the one written";
    // The message repeats the name as typed, not as it stands on disk. The 22 lines leave out the
    // Ctrl-Z.
    EXPECT_NE(whole_pane(t).find("wrote STORE.CNF (22 lines)"), std::string::npos) << whole_pane(t);
}

TEST(QuorsetupTerminal, AChangedDepartmentNameChangesThatLineOnly) {
    qtest::TempDir dir;
    write_hand_kept_store(dir);
    TmuxTerminal t;
    start_quorsetup(t, dir, 80, 25, QUORSETUP_BIN, " store.cnf");
    answer(t, "Enter name of configuration file store.cnf", {"Enter"});
    // These 14 run from the driver to the location of the first department, so the next question
    // is the name of the second.
    for (int i = 0; i < 14; ++i) t.send_keys({"Enter"});
    answer(t, "Department Name Games", {"-l", "Toys"});
    t.send_keys({"Enter"});
    answer(t, "Location of files (Example: D:\\DEPT) GAMES", {"Enter"});
    ASSERT_EQ(exit_status(dir), 0) << t.capture();
    std::string expected = kHandKept;
    // Replaces only the 5 letters of the name and leaves its CR LF. The search is case-sensitive,
    // so it can't hit the location GAMES.
    expected.replace(expected.find("Games\r\n"), 5, "Toys");
    EXPECT_EQ(dir.read("store.cnf"), expected);
}

TEST(QuorsetupTerminal, AMissingDepartmentDirectoryIsCreatedWithItsSkeleton) {
    qtest::TempDir dir;
    TmuxTerminal t;
    start_quorsetup(t, dir, 80, 25, QUORSETUP_BIN, " NEW.CNF");
    answer(t, "Enter name of configuration file NEW.CNF", {"Enter"});
    // From the driver to the card letters there are 12 questions when the address keeps its 3
    // default lines.
    for (int i = 0; i < 12; ++i) t.send_keys({"Enter"});
    answer(t, "How many departments 3", {"1", "Enter"});
    answer(t, "Department Name ", {"-l", "Books"});
    t.send_keys({"Enter"});
    ASSERT_TRUE(t.wait_for("Location of files (Example: D:\\DEPT) \u2591")) << t.capture();
    // The field, its fill and its closing blank end within the 80 columns.
    EXPECT_EQ(
        t.row(22), "Location of files (Example: D:\\DEPT) " + [] {
            // Built in a loop because the fill character takes several bytes and std::string(40,
            // c) repeats a single char. The prompt's 37 columns and 40 of fill make 77.
            std::string fill;
            for (int i = 0; i < 40; ++i) fill += "\u2591";
            return fill;
        }());
    // A field too wide for the row would have spilled over to this one.
    EXPECT_EQ(t.row(23), "");
    t.send_keys({"-l", "shop\\books"});
    t.send_keys({"Enter"});
    // No keys here: this only checks that the warning stands before the question is answered.
    answer(t, "Department 1 (Books): shop\\books does not exist.", {});
    answer(t, "Create it with skeleton display files (Y/N)? Y", {"Enter"});
    ASSERT_EQ(exit_status(dir), 0) << t.capture();
    // Each skeleton file must carry its own name after an opening parenthesis and the department's
    // name, which shows that the text was made for this department.
    for (const char* file : {"dept.scr", "describ.lst", "prices.lst", "howto.lst"}) {
        const std::string text = dir.read(std::string("shop/books/") + file);
        EXPECT_NE(text.find(std::string("(") + file + ":"), std::string::npos) << file << text;
        EXPECT_NE(text.find("Books"), std::string::npos) << file << text;
    }
    EXPECT_NE(whole_pane(t).find("quorsetup: department 1: created shop/books with dept.scr, "
                                 "describ.lst, prices.lst, howto.lst."),
              std::string::npos)
        << whole_pane(t);
    const std::vector<std::string> written = dos_lines_of(dir.read("NEW.CNF"));
    ASSERT_EQ(written.size(), 21u);
    EXPECT_EQ(written[19], "Books");
    // The file keeps the backslash as typed, although the directory was created as shop/books.
    EXPECT_EQ(written[20], "shop\\books");
}

// A location of 100 characters typed into the 40-column field, which scrolls; the file
// keeps it whole, the directory is made there, the door shows that department's files,
// and Enter everywhere on the written file gives the same bytes again.
TEST(QuorsetupTerminal, AHundredCharacterLocationMakesTheRoundTrip) {
    qtest::TempDir dir;
    // 5 characters for shop/, 60 for the middle part, 1 slash and 34 at the end make 100.
    const std::string location = "shop/" + std::string(60, 'b') + "/" + std::string(34, 'k');
    ASSERT_EQ(location.size(), 100u);
    const std::string prompt = "Location of files (Example: D:\\DEPT) ";
    {
        TmuxTerminal t;
        start_quorsetup(t, dir, 80, 25, QUORSETUP_BIN, " LONG.CNF");
        answer(t, "Enter name of configuration file LONG.CNF", {"Enter"});
        for (int i = 0; i < 12; ++i) t.send_keys({"Enter"});
        answer(t, "How many departments 3", {"1", "Enter"});
        answer(t, "Department Name ", {"-l", "Books"});
        t.send_keys({"Enter"});
        // The fill directly after the prompt shows that the field is still empty before the text
        // is sent.
        answer(t, prompt + "\u2591", {"-l", location});
        // The field shows the last 39 characters typed, the cursor on the fill after them.
        ASSERT_TRUE(t.wait_for(prompt + location.substr(61) + "\u2591")) << t.capture();
        // 100 - 61 = 39 characters are visible: the last four b, the slash and the 34 k. The
        // fortieth column is left for the cursor.
        EXPECT_EQ(t.row(22), prompt + location.substr(61) + "\u2591");
        // The prompt takes columns 0 to 36 and the field 37 to 76, so 37 + 39 is the field's last
        // column.
        EXPECT_EQ(t.cursor(), std::make_pair(22, 37 + 39));
        t.send_keys({"Enter"});
        answer(t, "Create it with skeleton display files (Y/N)? Y", {"Enter"});
        ASSERT_EQ(exit_status(dir), 0) << t.capture();
    }
    const std::string written = dir.read("LONG.CNF");
    const std::vector<std::string> lines = dos_lines_of(written);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[20], location);
    ASSERT_TRUE(dir.exists(location + "/dept.scr"));

    // The door reads the location back whole: the department's entry screen and its
    // descriptions are the files quorsetup made there.
    qtest::HostSystem host{dir};
    // The door needs the host's files in the same directory as LONG.CNF before it starts.
    host.write();
    {
        qtest::CallerPty caller;
        caller.start({QUORVAL_BIN, "LONG.CNF", dir.path()}, dir.path(), host.env());
        qtest::at(caller, "Press (Enter) to continue:", "\r");
        qtest::at(caller, "Do you need help?", "\r");
        qtest::at(caller, "(dept.scr: the store shows this screen", "");
        qtest::at(caller, "Press (Enter) to continue:", "\r");
        qtest::at(caller, "Enter your Choice >", "1\r");
        qtest::at(caller, "(describ.lst: the product descriptions", "");
        // Ends the call without going back through the menus. The test expects the door to catch
        // the signal and exit with 0.
        kill(caller.pid(), SIGTERM);
        EXPECT_EQ(caller.wait_exit(30000), 0) << caller.console_output();
    }

    TmuxTerminal t;
    start_quorsetup(t, dir, 80, 25, QUORSETUP_BIN, " LONG.CNF");
    answer(t, "Enter name of configuration file LONG.CNF", {"Enter"});
    // One Enter more than on the first run: the department count is now offered as 1 from the file
    // and needs only to be accepted.
    for (int i = 0; i < 13; ++i) t.send_keys({"Enter"});
    answer(t, "Department Name Books", {"Enter"});
    // The field shows the start of the location it offers.
    answer(t, prompt + location.substr(0, 40), {"Enter"});
    ASSERT_EQ(exit_status(dir), 0) << t.capture();
    // The field shows only 40 of the 100 characters, so equal bytes prove that accepting it does
    // not cut the location short.
    EXPECT_EQ(dir.read("LONG.CNF"), written);
}

TEST(QuorsetupTerminal, SmallTerminalGetsAClearMessage) {
    qtest::TempDir dir;
    TmuxTerminal t;
    start_quorsetup(t, dir, 70, 20);
    // Exit code 1 stands for a terminal that is too small; a file that can't be created gives 2 in
    // the next test.
    EXPECT_EQ(exit_status(dir), 1);
    const std::string screen = whole_pane(t);
    EXPECT_NE(screen.find("at least 80x24"), std::string::npos) << screen;
    EXPECT_NE(screen.find("70x20"), std::string::npos) << screen;
}

TEST(QuorsetupTerminal, FileThatCannotBeCreatedEndsWithAMessage) {
    qtest::TempDir dir;
    TmuxTerminal t;
    start_quorsetup(t, dir);
    // The directory nodir is never made, so creating the file in it must fail.
    answer(t, "Enter name of configuration file QUORVAL", {"-l", "nodir/X.CNF"});
    t.send_keys({"Enter"});
    // With the file name already answered, 19 of the 20 questions of a default run remain.
    for (int i = 0; i < 19; ++i) t.send_keys({"Enter"});
    EXPECT_EQ(exit_status(dir), 2) << t.capture();
    EXPECT_NE(whole_pane(t).find("cannot create nodir/X.CNF"), std::string::npos) << whole_pane(t);
}

TEST(QuorsetupTerminal, KilledMidDialogueGivesTheTerminalBack) {
    qtest::TempDir dir;
    TmuxTerminal t;
    // The shell records the exit code and the terminal's modes once quorsetup has gone.
    t.start(std::string(QUORSETUP_BIN) + "; echo $? > .exit; stty -a > stty.txt", dir.path(), kEnv);
    ASSERT_TRUE(t.wait_for("Enter name of configuration file", 15000)) << t.capture();
    // pane_pid is the process id of the pane's shell, not of quorsetup, which runs as its child.
    const std::string shell_pid = t.tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"});
    const int sh = std::atoi(shell_pid.c_str());
    // Linux lists the children of a thread here; the shell's main thread has the same id as its
    // process, hence the number twice.
    const std::string children = qtest::read_file("/proc/" + std::to_string(sh) + "/task/" +
                                                  std::to_string(sh) + "/children");
    const int quorsetup = std::atoi(children.c_str());
    // An empty list gives 0, and kill with pid 0 would send SIGTERM to the test's own process
    // group, so the test must stop here.
    ASSERT_GT(quorsetup, 0) << "no quorsetup under the pane's shell";
    ASSERT_EQ(kill(quorsetup, SIGTERM), 0);
    // A shell reports a program ended by a signal as 128 plus the signal's number, here 128 + 15 =
    // 143.
    EXPECT_EQ(exit_status(dir), 128 + SIGTERM);
    // The shell writes .exit before it runs stty, so the recorded exit code does not mean that
    // stty.txt is ready.
    ASSERT_TRUE(
        wait_until([&] { return dir.exists("stty.txt") && !dir.read("stty.txt").empty(); }));
    const std::string modes = dir.read("stty.txt");
    // stty prints a mode that is off with a minus in front. The leading blank keeps "-icanon" from
    // passing as "icanon".
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
    // The blank after -echo keeps other modes that begin alike, such as -echonl, from matching.
    EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
    EXPECT_FALSE(dir.exists("QUORVAL.CNF")) << "nothing is written for a dialogue cut short";
}

}  // namespace
