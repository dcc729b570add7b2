// The stores of store_board.h, the caller's first steps, and process look-ups in /proc.
#include "tests/support/store_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace qtest {

// Does not wait for the lock and does not throw: if the file cannot be opened or another holder
// has it, fd_ ends as -1 and held() is false.
OtherNodeHold::OtherNodeHold(const std::string& directory) {
    fd_ = ::open((directory + "/download.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Both lock families, as every holder of the board's files takes them.
    struct flock fl {};
    // Start and length stay 0 from the initialiser, which makes the lock cover the whole file
    // whatever its size.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Holding one of the two locks is not enough, so a failure of either gives up both.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::fcntl(fd_, F_OFD_SETLK, &fl) != 0) release();
}

// Both locks belong to the open file description, so closing its one descriptor drops them
// together. Calling it again does nothing.
void OtherNodeHold::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void write_store_board(const TempDir& dir, const std::string& tools_dir,
                       const std::string& location, const std::string& prices, bool with_dsz,
                       const std::string& describ) {
    // One entry a line, in a fixed order; an empty string becomes a blank line, so the entries
    // after it keep their places.
    const std::vector<std::string> lines = {
        "Interrupt", "Download BBS", "Ann",    "Sysop", "",   "H1", "H2", "H3",
        "1",         "Street",       "nul",    "UTIL",  "R1", "R2", "R3", "VM",
        "2",         "Files",        location, "Other", "D2"};
    std::string cnf;
    for (const std::string& l : lines) cnf += l + "\r\n";
    dir.write("QUORVAL.CNF", cnf);
    dir.write(location + "/describ.lst", describ);
    dir.write(location + "/prices.lst", prices);
    dir.mkdir("UTIL");
    dir.mkdir("caller");
    // Links rather than copies, so the board runs the built programs in tools_dir under the names
    // it expects in UTIL.
    std::filesystem::create_symlink(tools_dir + "/PKZIP.exe", dir.file("UTIL/PKZIP.exe"));
    if (with_dsz) std::filesystem::create_symlink(tools_dir + "/DSZ.com", dir.file("UTIL/DSZ.com"));
}

void to_zmodem_download(const std::function<void(const std::string&, const std::string&)>& at,
                        const std::string& answer) {
    at("Press (Enter) to continue:", "\r");
    at("Do you need help?", "\r");
    at("Enter the Department #", "1\r");
    at("Press (Enter) to continue:", "\r");
    at("Enter your Choice >", "3\r");
    at("Enter your Choice:", "Z\r");
    // Empty keys make this step a pure wait: nothing is sent until answer has shown, and the Enter
    // comes with the pause after it.
    at(answer, "");
    at("Press (Enter) to continue:", "\r");
}

std::string one_department_config(const std::string& bbs, const std::string& driver,
                                  const std::string& department, const std::string& location) {
    std::string out;
    for (const std::string& line :
         {driver, bbs, std::string("Ann"), std::string("Sysop"), std::string(),
          std::string("Head One"), std::string("Head Two"), std::string("Head Three"),
          std::string("1"), std::string("Address 1"), std::string("nul"), std::string("UTIL"),
          std::string("R1"), std::string("R2"), std::string("R3"), std::string("VM"),
          std::string("1"), department, location})
        out += line + "\r\n";
    return out;
}

void write_shop(const TempDir& dir, const std::string& bbs, const std::string& driver) {
    dir.write("QUORVAL.CNF", one_department_config(bbs, driver));
    // The text ends with Ctrl-Z, the DOS end-of-file mark.
    dir.write("D1/dept.scr", "Welcome to the shop\r\n\x1A");
}

void at(CallerPty& caller, const std::string& text, const std::string& keys, int timeout_ms,
        bool clear) {
    // A failed ASSERT returns from this function alone: the keys are not sent, but the calling
    // test goes on unless it checks for the failure itself.
    ASSERT_TRUE(caller.wait_for(text, timeout_ms)) << "waiting for [" << text << "]\n"
                                                   << caller.screen() << "\n"
                                                   << caller.console_output();
    // Cleared before the keys go out; the other way round, a quick reply to them could be wiped as
    // well.
    if (clear) caller.clear_raw();
    caller.send(keys);
}

// Looks at the raw bytes since the last clear, not at the screen, so an old prompt still showing
// there cannot satisfy the wait.
void after(CallerPty& caller, const std::string& bytes, const std::string& keys, int timeout_ms) {
    ASSERT_TRUE(caller.wait_for_output(bytes, timeout_ms)) << "waiting for [" << bytes << "]\n"
                                                           << caller.screen();
    caller.clear_raw();
    caller.send(keys);
}

void reach_shop_menu(CallerPty& caller, int timeout_ms, bool clear) {
    at(caller, "Press (Enter) to continue:", "\r", timeout_ms, clear);
    at(caller, "Do you need help?", "\r", timeout_ms, clear);
    at(caller, "Welcome to the shop", "", timeout_ms, clear);
    at(caller, "Press (Enter) to continue:", "\r", timeout_ms, clear);
    at(caller, "Enter your Choice >", "", timeout_ms, clear);
}

// dir, host and caller are built in that order before this body runs, as host needs dir; they are
// destroyed in reverse, so the directory outlives the caller.
ShopBoard::ShopBoard(const std::string& bbs, const std::string& driver, bool host_now) {
    write_shop(dir, bbs, driver);
    if (host_now) host.write();
}

bool process_alive(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The program's name stands in parentheses and may itself hold spaces or a ')', so the last
    // ')' is the one to go by. In "12 (a) b) S 1" the state is the S two places after it.
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The kernel lists here the children of the process's main thread. If the process is gone the file
// does not open and the result is empty.
std::vector<int> child_pids(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> out;
    int child = 0;
    while (in >> child) out.push_back(child);
    return out;
}

std::vector<int> transfer_processes(int door_pid) {
    std::vector<int> all;
    for (int dsz : child_pids(door_pid)) {
        all.push_back(dsz);
        for (int sender : child_pids(dsz)) all.push_back(sender);
    }
    return all;
}

// Polls until at least two processes are seen. Time is counted in sleeps of 20 ms, so the look-ups
// come on top of timeout_ms.
std::vector<int> wait_for_transfer_processes(int door_pid, int timeout_ms) {
    std::vector<int> all = transfer_processes(door_pid);
    for (int waited = 0; all.size() < 2 && waited < timeout_ms; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        all = transfer_processes(door_pid);
    }
    return all;
}

// Looks at least once even with a timeout of 0, and an empty list gives true at once. A zombie
// counts as gone, so the parent need not have reaped it.
bool all_gone(const std::vector<int>& pids, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        bool any = false;
        for (int pid : pids) any = any || process_alive(pid);
        if (!any) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void back_at_main_menu(CallerPty& caller) {
    // Eight tries of up to 2 seconds each, so about 16 seconds before the test fails.
    for (int tries = 0; tries < 8; ++tries) {
        if (caller.wait_for("Enter your Choice >", 2000)) return;
        caller.send("\r");
    }
    FAIL() << "no main menu after the transfer\n" << caller.screen();
}

void cut_xmodem_padding(const std::string& path) {
    std::string zip = read_file(path);
    // Searched from the end, because the same four bytes may also occur inside the archived data.
    std::size_t end = zip.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    // Whatever follows the record must be padding, or the cut would lose real data. With the
    // record at 1000, bytes 0 to 1021 stay and the two Ctrl-Z that fill 1024 (8 blocks of 128) go.
    ASSERT_EQ(zip.find_first_not_of('\x1A', end + 22), std::string::npos);
    write_file(path, zip.substr(0, end + 22));
}

}  // namespace qtest
