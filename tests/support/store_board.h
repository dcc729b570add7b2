// Stores on a temporary PCBoard system as the end-to-end tests set them up, and the
// caller's way through their first screens.
//
// The download and line tests' store: QUORVAL.CNF (interrupt driver, utility directory
// UTIL holding the PKZIP.exe and DSZ.com stand-ins, department 1 at the location given),
// the department's describ.lst and prices.lst, and a caller directory for what the
// caller's receiver writes.
//
// The shop: a store of one department, "Dept 1" in D1\ with "Welcome to the shop" as
// its dept.scr, enough for the door to reach its menu; ShopBoard holds it with the host
// files and the caller on a pty.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace qtest {

// tools_dir: where the built stand-ins are (TOOLS_DIR).
void write_store_board(const TempDir& dir, const std::string& tools_dir,
                       const std::string& location, const std::string& prices, bool with_dsz = true,
                       const std::string& describ = "Widget: a fine widget\r\n\x1A");

// The caller's way on the download store from the title to the start of a Zmodem
// download of department 1's list, or to whatever the door says instead (answer: what
// follows the protocol's choice, then Enter at the pause); at(text, keys) waits for
// text, then sends keys.
void to_zmodem_download(const std::function<void(const std::string&, const std::string&)>& at,
                        const std::string& answer = "Ready to start the file transfer");

// A department's directory held as a door on another node holds it while it downloads
// from there (the lock of its download.lck), until release() or the end of the object.
class OtherNodeHold {
  public:
    explicit OtherNodeHold(const std::string& directory);
    ~OtherNodeHold() { release(); }
    OtherNodeHold(const OtherNodeHold&) = delete;
    OtherNodeHold& operator=(const OtherNodeHold&) = delete;
    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
};

// QUORVAL.CNF of a store with one department: the driver ("Interrupt" or "Bios"), the
// BBS's name, headlines "Head One" to "Head Three", one address question, no order note,
// utility directory UTIL, remit-to lines R1 to R3, cards VM, and the department.
std::string one_department_config(const std::string& bbs, const std::string& driver = "Interrupt",
                                  const std::string& department = "Dept 1",
                                  const std::string& location = "D1\\");
// The shop's QUORVAL.CNF and D1/dept.scr in dir.
void write_shop(const TempDir& dir, const std::string& bbs,
                const std::string& driver = "Interrupt");

// Waits for text on the caller's screen (failing the test with the screen and the door's
// output when it does not come), then sends keys, after clearing what the door had sent
// when clear.
void at(CallerPty& caller, const std::string& text, const std::string& keys, int timeout_ms = 15000,
        bool clear = true);
// The same for bytes in what the door sent since the last keys (a prompt already on the
// screen from earlier).
void after(CallerPty& caller, const std::string& bytes, const std::string& keys,
           int timeout_ms = 15000);
// From the title to the shop's main menu: Enter at the title, no help, the department's
// screen, Enter at its pause, the menu's prompt.
void reach_shop_menu(CallerPty& caller, int timeout_ms = 15000, bool clear = true);

// A board with the shop for one call: the directory, its host files, the caller.
struct ShopBoard {
    TempDir dir;
    HostSystem host{dir};
    CallerPty caller;

    // Writes the shop, and the host files when host_now (else the test writes them
    // once it has changed them).
    explicit ShopBoard(const std::string& bbs, const std::string& driver = "Interrupt",
                       bool host_now = true);
};

// True while the process exists and is not a zombie.
bool process_alive(int pid);
// The children of a process (from /proc), empty when it has none.
std::vector<int> child_pids(int pid);
// The door's transfer program (DSZ.com) and the sender under it, as they are now.
std::vector<int> transfer_processes(int door_pid);
// The same once both run, or what runs when timeout_ms has passed.
std::vector<int> wait_for_transfer_processes(int door_pid, int timeout_ms = 15000);
// True once none of the processes is alive, within timeout_ms.
bool all_gone(const std::vector<int>& pids, int timeout_ms);

// Back at the main menu after a transfer. What the door sends in the moment the receiver
// ends can be lost in the harness's relay (it still writes it to the ended receiver), so
// an empty line asks for the menu again until it shows.
void back_at_main_menu(CallerPty& caller);
// Xmodem pads the archive to 128-byte blocks with Ctrl-Z; the receiver's copy is cut
// after the end-of-directory record (22 bytes, no comment) before unzip sees it.
void cut_xmodem_padding(const std::string& path);

}  // namespace qtest
