// Card orders end to end: the real quorval on a pty, the caller typing the whole form,
// the cart and the order through libvterm's screen. ccorder.dat is compared byte for
// byte (two orders in one call give two records), it is private to its owner, the
// caller log notes each order, and the card number never reaches the debug log.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/child_process.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string underscores(55, '_');
const std::string card = "4111-2222-3333-4444";
// What the caller is told and the log notes for an order placed. The checks that an
// order was not placed use the very texts the checks of a placed order prove.
const std::string thanks = "Thank you for your order!!!";
const std::string order_logged = "      JOHN DOE Entered a Credit Card Order";

// The caller log's entries noting a placed order.
int orders_logged(const qtest::HostSystem& host) {
    int n = 0;
    for (const auto& line : host.caller_log_lines())
        if (line.starts_with(order_logged)) ++n;
    return n;
}

// Every file under root whose bytes hold text: where a record would be, whatever file
// the door put it in.
std::vector<std::string> files_holding(const std::string& root, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        if (qtest::read_file(entry.path().string()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// A store of two departments (D1\ takes the orders) with address questions 1 and 3
// configured. (With one department a finished card order would end the call.)
std::string config_text() {
    std::vector<std::string> l = {"Interrupt",
                                  "Order Test BBS",
                                  "Ann",
                                  "Sysop",
                                  "",
                                  "Head One",
                                  "Head Two",
                                  "Head Three",
                                  "3",
                                  "Street and number",
                                  "",
                                  "City, State and Zip",
                                  "Checks payable",
                                  "UTIL",
                                  "R1",
                                  "R2",
                                  "R3",
                                  "VM",
                                  "2",
                                  "Order Dept",
                                  "D1",
                                  "Other Dept",
                                  "D2"};
    std::string out;
    for (const auto& line : l) out += line + "\r\n";
    return out;
}

struct Board {
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    qtest::CallerPty caller;

    Board() {
        host.write();
        dir.write("QUORVAL.CNF", config_text());
        dir.write("D1/dept.scr", "Welcome to the order department\r\n\x1A");
        dir.write("D1/describ.lst", "DESCRIPTIONS\r\n\x1A");
        dir.write("D1/prices.lst", "PRICES\r\n\x1A");
    }
    // front: a program that runs the door (prlimit, to give it a file-size limit).
    void start(const qtest::EnvList& extra = {}, std::vector<std::string> front = {}) {
        qtest::EnvList env = host.env();
        env.insert(env.end(), extra.begin(), extra.end());
        for (const std::string& p :
             {std::string(QUORVAL_BIN), std::string("QUORVAL.CNF"), dir.path()})
            front.push_back(p);
        caller.start(front, dir.path(), env);
    }
    // Waits for text on the caller's screen, then sends keys.
    void at(const std::string& text, const std::string& keys) { qtest::at(caller, text, keys); }
    // Waits for bytes in what the door sent since the last keys, then sends keys.
    void after(const std::string& bytes, const std::string& keys) {
        qtest::after(caller, bytes, keys);
    }
    void to_main_menu() {
        at("Press (Enter) to continue:", "\r");  // title
        at("Do you need help?", "\r");
        to_department();
    }
    void to_department() {
        at("Enter the Department #", "1\r");
        at("Welcome to the order department", "");
        at("Press (Enter) to continue:", "\r");
        at("Enter your Choice >", "");
    }
    // After an order: the thanks, its pause, and out of the store, which ends normally.
    void leave_thanked() {
        at(thanks, "");
        at("Press (Enter) to continue:", "\r");
        at("Enter the Department #", "Q\r");
        EXPECT_EQ(caller.wait_exit(20000), 0) << caller.console_output();
    }
    std::string orders() const {
        std::string s = dir.read("D1/ccorder.dat");
        while (!s.empty() && s.back() == '\x1A') s.pop_back();
        return s;
    }
};

// The card details of one order, through the verification list and the notice.
void fill_form(Board& b, const std::string& name, bool phone_known) {
    b.at("Enter your Choice >", "5\r");
    b.at("The following questions MUST be answered", "");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your name as it appears on the credit card", name + "\r");
    b.at("Street and number", "12 Harbour Road\r");
    b.after("City, State and Zip", "Portsmouth NH 03801\r");
    b.after("Voice Telephone Number:  ", phone_known ? "\r" : "603-555-0199\r");
    b.after("What card are you using", "Visa\r");
    b.after("(MMYY) : ", "0927\r");
    b.after("(NNNN-NNNN-NNNN-NNNN) : ", card + "\r");
    b.after("Reenter your number for verification : ", card + "\r");
    b.at("Enter the line number to edit or enter Q to accept", "9\r");  // the card type
    b.after("Visa",
            "\x1b"
            "VISA GOLD\r");  // Esc empties the editor
    b.at("9 - VISA GOLD", "q\r");
    b.at("Do you agree with the above ?", "\r");
    b.at("Is all of the above correct ?", "y\r");
}

// One item through product entry: code, "Is this correct? " (in cyan, the answer in
// white), quantity, price.
void add_item(Board& b, const std::string& code, const std::string& qty, const std::string& price) {
    b.at("Enter your choice >", "3\r");
    b.at("Enter product Name or Number:", code + "\r");
    // The answer is typed in white: the question carries its white code after its text.
    b.after("\x1B[1;36mIs this correct? \x1B[1;37m", "\r");
    b.at("Enter Quantity:", qty + "\r");
    b.after("Enter Price of item: ", price + "\r");
}

std::string record(const std::string& name, const std::vector<std::string>& items) {
    std::string r = name +
                    "\r\n12 Harbour Road\r\nNot Used\r\nPortsmouth NH 03801\r\n"
                    "Not Used\r\nNot Used\r\n603-555-0199\r\n0927\r\n" +
                    card + "\r\n" + card + "\r\nVISA GOLD\r\nI agree with the above\r\n";
    for (const auto& item : items) r += item + "\r\n";
    return r + underscores + "\r\n";
}

// From the title to John Q Doe's cart holding three WIDGET-1 at 9.95.
void cart_with_widgets(Board& b) {
    b.to_main_menu();
    fill_form(b, "John Q Doe", false);
    b.at("Would you like to place an order? (Y/n)", "\r");
    add_item(b, "WIDGET-1", "3", "9.95");
}

// The cart ended and the order created as it stands.
void create_order(Board& b) {
    b.at("Enter your choice >", "q\r");
    b.at("Would you like to edit the order before it is created?  (y/N)", "\r");
    b.at("Do you want to create this order now? (Y/n)", "\r");
}

void order_widgets(Board& b) {
    cart_with_widgets(b);
    create_order(b);
}

TEST(StoreOrder, TwoCardOrdersInOneCallGiveTwoRecords) {
    Board b;
    b.start({{"KELDEBUG", "ON"}});
    cart_with_widgets(b);
    add_item(b, "Big crate", "2x5", "1234.5");  // only the digits count: 25
    b.at("Review your order", "4\r");
    b.at("Order Total is  30892.35", "");
    std::string review = b.caller.screen();
    EXPECT_NE(review.find("Product No: WIDGET-1,  Qty: 3,  Price:   9.95"), std::string::npos)
        << review;
    EXPECT_NE(review.find("Product No: Big crate,  Qty: 25,  Price: 1234.50"), std::string::npos);
    EXPECT_NE(review.find("CHECKS PAYABLE"), std::string::npos);
    b.at("Press (Enter) to continue:", "\r");
    create_order(b);
    b.at(thanks, "");
    b.at("Press (Enter) to continue:", "\r");

    // Back in the department: the second order keeps the phone typed in the first.
    b.to_department();
    fill_form(b, "Mary Roe", true);
    b.at("Would you like to place an order? (Y/n)", "y\r");
    add_item(b, "X", "1", "0.5");
    b.at("Enter your choice >", "Q\r");
    b.at("(y/N)", "n\r");
    b.after("(Y/n)", "y\r");
    b.leave_thanked();

    EXPECT_EQ(b.orders(),
              record("John Q Doe", {"Product No: WIDGET-1,  Qty: 3,  Price:   9.95",
                                    "Product No: Big crate,  Qty: 25,  Price: 1234.50"}) +
                  record("Mary Roe", {"Product No: X,  Qty: 1,  Price:   0.50"}));
    struct stat st {};
    ASSERT_EQ(stat(b.dir.file("D1/ccorder.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(orders_logged(b.host), 2);

    std::string debug = b.dir.read("DEBUG1.OUT");
    if (debug.empty()) debug = b.dir.read("DEBUG.OUT");
    EXPECT_NE(debug.find("Enter your Credit card Number"), std::string::npos)
        << "no debug log was written";
    EXPECT_EQ(debug.find("4111"), std::string::npos);
    EXPECT_EQ(debug.find("0927"), std::string::npos);
}

// The form up to the notice for a caller whose phone is known already.
void form_to_notice(Board& b) {
    b.at("Enter your Choice >", "5\r");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your name as it appears on the credit card", "Abcde\r");
    b.at("Street and number", "12 Harbour Road\r");
    b.after("City, State and Zip", "Portsmouth NH\r");
    b.after("Voice Telephone Number:  ", "\r");
    b.after("What card are you using", "Visa\r");
    b.after("(MMYY) : ", "0927\r");
    b.after("(NNNN-NNNN-NNNN-NNNN) : ", card + "\r");
    b.after("verification : ", card + "\r");
    b.at("7 - 603-555-0100", "");
    b.at("Enter the line number to edit or enter Q to accept", "q\r");
}

// Ways out of the form and the cart that must leave no record.
TEST(StoreOrder, LeavingTheFormOrTheCartWritesNothing) {
    Board b;
    b.start();
    b.to_main_menu();
    // A four-letter name, then Enter at the short-answer question: the main menu.
    b.at("Enter your Choice >", "5\r");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your name as it appears on the credit card", "Abcd\r");
    b.at("QUIT and return to the menu (Y/n)", "\r");
    // A short phone asks from address 1 again, its text kept; a short card type asks
    // again with its question; card numbers that differ, then N: the main menu.
    b.at("Enter your Choice >", "5\r");
    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter your name as it appears on the credit card", "Abcde\r");
    b.at("Street and number", "12 Harbour Road\r");
    b.after("City, State and Zip", "Portsmouth NH\r");
    b.after("Voice Telephone Number:  ", "603\r");
    b.after("QUIT and return to the menu (Y/n)", "n\r");
    b.after("Street and number", "13 Harbour Road\r");
    b.after("City, State and Zip", "Portsmouth NH\r");
    b.after("Voice Telephone Number:  ", "-555-0100\r");
    b.after("What card are you using", "V\r");
    b.after("QUIT and return to the menu (Y/n)", "n\r");
    b.after("What card are you using", "Visa\r");
    b.after("(MMYY) : ", "0927\r");
    b.after("(NNNN-NNNN-NNNN-NNNN) : ", "1111-2222\r");
    b.after("verification : ", "1111-2223\r");
    b.at("Would you like to enter them again (Y/n)", "n\r");
    // The notice declined with the word NO: the main menu, no cart.
    form_to_notice(b);
    b.at("Do you agree with the above ?", "no\r");
    // The cart ended with Q and no items: no thank-you, the pause, the department menu.
    form_to_notice(b);
    b.at("Do you agree with the above ?", "\r");
    b.at("Is all of the above correct ?", "\r");
    b.at("Would you like to place an order? (Y/n)", "\r");
    b.at("Enter your choice >", "q\r");
    ASSERT_TRUE(b.caller.wait_for("Press (Enter) to continue:"));
    EXPECT_EQ(b.caller.raw().find(thanks), std::string::npos);
    EXPECT_EQ(files_holding(b.dir.path(), "Harbour Road"), std::vector<std::string>{});
    b.caller.send("\r");
    // A caller who hangs up in the middle of the order leaves no half record.
    b.to_department();
    form_to_notice(b);
    b.at("Do you agree with the above ?", "\r");
    b.at("Is all of the above correct ?", "\r");
    b.at("Would you like to place an order? (Y/n)", "\r");
    add_item(b, "WIDGET-1", "3", "9.95");
    b.at("Enter your choice >", "q\r");
    b.at("Would you like to edit the order before it is created?  (y/N)", "");
    b.caller.hang_up();
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    // No record of any of these orders anywhere, in ccorder.dat or beside it.
    EXPECT_EQ(files_holding(b.dir.path(), "Harbour Road"), std::vector<std::string>{});
    EXPECT_FALSE(b.dir.exists("D1/ccorder.dat"));
    EXPECT_EQ(orders_logged(b.host), 0) << b.host.caller_log();
}

}  // namespace

namespace {

// An order that does not fit on the disk (here the file-size limit, as a full disk
// gives it: a short write) is kept nowhere in part: ccorder.dat stays byte for byte as
// it was, the caller is told of the run-time error and never thanked, the log notes no
// order, and the door ends with 99.
TEST(StoreOrder, AnOrderThatDoesNotFitIsNeitherCutNorThanked) {
    Board b;
    b.host.user(1).byte(392, 0x04);  // hot keys, which the store clears in its copy
    b.host.write();
    qtest::HostFilesKept kept(b.dir);
    std::string earlier = record("Earlier Buyer", {"Product No: A,  Qty: 1,  Price:   1.00"});
    std::string before = earlier + earlier + earlier + "\x1A";
    b.dir.write("D1/ccorder.dat", before);
    std::string limit = "--fsize=" + std::to_string(before.size() + 40);
    b.start({}, {"/usr/bin/prlimit", limit});
    order_widgets(b);
    EXPECT_TRUE(b.caller.wait_for_output("Fatal Error!  Returning to system...", 15000))
        << b.caller.screen();
    EXPECT_EQ(b.caller.wait_exit(20000), 99) << b.caller.console_output();
    EXPECT_EQ(b.caller.raw().find(thanks), std::string::npos);
    EXPECT_NE(b.caller.raw().find("Runtime error: 101"), std::string::npos) << b.caller.raw();
    EXPECT_EQ(b.dir.read("D1/ccorder.dat"), before);
    // Nor is any part of it beside ccorder.dat.
    EXPECT_EQ(files_holding(b.dir.path(), "John Q Doe"), std::vector<std::string>{});
    EXPECT_EQ(orders_logged(b.host), 0) << b.host.caller_log();
    EXPECT_NE(b.host.door_err().find(" Runtime error: 101"), std::string::npos);
    kept.expect_untouched();
}

}  // namespace

namespace {

// Another program holds ccorder.dat (an order-processing script) past the usual lock
// wait: the caller is told to wait and the order is not lost. When the lock is let go
// the order lands in ccorder.dat; when the caller hangs up first it is kept whole in
// the node's own file beside it, and the log says so.
TEST(StoreOrder, AnOrderWaitsForABusyOrderFile) {
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "the caller hangs up" : "the lock is let go");
        Board b;
        b.dir.write("D1/ccorder.dat", "");
        int held = open(b.dir.file("D1/ccorder.dat").c_str(), O_RDWR | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(held, F_OFD_SETLK, &fl), 0);
        b.start();
        order_widgets(b);
        ASSERT_TRUE(b.caller.wait_for("The order file is in use, please wait ...", 20000))
            << b.caller.screen();
        std::string expected =
            record("John Q Doe", {"Product No: WIDGET-1,  Qty: 3,  Price:   9.95"});
        if (hang_up) {
            b.caller.hang_up();
            EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
            close(held);
            EXPECT_EQ(b.orders(), "");
            std::string aside = b.dir.read("D1/ccorder.n1");
            while (!aside.empty() && aside.back() == '\x1A') aside.pop_back();
            EXPECT_EQ(aside, expected);
            struct stat st {};
            ASSERT_EQ(stat(b.dir.file("D1/ccorder.n1").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_NE(b.host.caller_log().find("Order kept in ccorder.n1"), std::string::npos)
                << b.host.caller_log();
        } else {
            close(held);
            b.leave_thanked();
            EXPECT_EQ(b.orders(), expected);
        }
    }
}

std::set<int> open_descriptors(int pid) {
    std::set<int> fds;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return fds;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') fds.insert(std::stoi(e->d_name));
    closedir(d);
    return fds;
}

std::string fd_link(int pid, int fd) {
    char buf[512];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(),
                         buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// The store's NOTIFY= program, told of the order once it is whole: the department and
// the order file as its two arguments (never the card data), standard input and output
// on /dev/null, no descriptor of the door but 0 to 2 (the caller's line least of all),
// a session and process group of its own; the caller is thanked while it still runs.
TEST(StoreOrder, TheNoticeProgramIsToldOfTheOrderAndGetsNothingElse) {
    Board b;
    const std::string script = b.dir.file("order-notice");
    qtest::write_file(script,
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$$\" \"$#\" \"$1\" \"$2\" > \"$0.tmp\"\n"
                      "test -s \"$2\" && echo whole >> \"$0.tmp\"\n"
                      "mv \"$0.tmp\" \"$0.args\"\n"
                      "exec sleep 60\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    b.dir.write("QUORVAL.CNF", config_text() + "NOTIFY=" + script + "\r\n");
    b.start();
    order_widgets(b);
    b.at(thanks, "");

    std::string told;
    for (int i = 0; i < 1000 && (told = b.dir.read("order-notice.args")).empty(); ++i)
        poll(nullptr, 0, 10);
    std::istringstream in(told);
    int pid = 0;
    std::string count, department, file, whole;
    in >> pid >> count >> department >> file >> whole;
    ASSERT_GT(pid, 0) << told;
    for (int i = 0;
         i < 500 && qtest::read_file("/proc/" + std::to_string(pid) + "/comm") != "sleep\n"; ++i)
        poll(nullptr, 0, 10);
    EXPECT_TRUE(qtest::process_alive(pid)) << "the door waited for the program's end";
    EXPECT_EQ(count, "2");
    EXPECT_EQ(department, "1");
    EXPECT_EQ(file, b.dir.file("D1/ccorder.dat"));
    EXPECT_EQ(whole, "whole") << "the program ran before the order was on the disk";
    EXPECT_EQ(told.find("4111"), std::string::npos);
    EXPECT_EQ(open_descriptors(pid), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(fd_link(pid, 0), "/dev/null");
    EXPECT_EQ(fd_link(pid, 1), "/dev/null");
    EXPECT_NE(fd_link(pid, 2), b.caller.slave_path()) << "the caller's line";
    std::string stat = qtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, sid = 0;
    fields >> state >> ppid >> pgrp >> sid;
    EXPECT_EQ(pgrp, pid);
    EXPECT_EQ(sid, pid);
    kill(pid, SIGKILL);

    b.at("Press (Enter) to continue:", "\r");
    b.at("Enter the Department #", "Q\r");
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    EXPECT_EQ(b.orders(), record("John Q Doe", {"Product No: WIDGET-1,  Qty: 3,  Price:   9.95"}));
}

// What the door writes is what the sysop's order desk reads: an order sealed by the real
// door, listed with its total and last four digits, shown whole with the key, and filed
// away as it is.
TEST(StoreOrder, TheOrderDeskReadsTheSealedOrderTheDoorWrote) {
    Board b;
    const std::string tool = TOOLS_DIR "/quorval-orders";
    ASSERT_EQ(qtest::run_program({tool, "keygen", "ORDERS.PUB", "orders.key"}, b.dir.path()), 0);
    b.dir.write("QUORVAL.CNF", config_text() + "SEAL=ORDERS.PUB\r\n");
    b.start();
    order_widgets(b);
    b.leave_thanked();
    const std::string sealed = b.dir.read("D1/ccorder.dat");
    EXPECT_EQ(sealed.rfind("SEALED ", 0), 0u) << sealed;
    EXPECT_EQ(sealed.find("4111"), std::string::npos);

    std::string out;
    EXPECT_EQ(qtest::run_program({tool, "-k", "orders.key", "list"}, b.dir.path(), &out), 0) << out;
    EXPECT_NE(
        out.find("1-1          1 Order Dept       John Q Doe                   1      29.85 4444"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("4111"), std::string::npos);
    EXPECT_EQ(qtest::run_program({tool, "-k", "orders.key", "show", "1-1"}, b.dir.path(), &out), 0);
    EXPECT_EQ(out, record("John Q Doe", {"Product No: WIDGET-1,  Qty: 3,  Price:   9.95"}));
    EXPECT_EQ(qtest::run_program({tool, "done", "1-1"}, b.dir.path(), &out), 0) << out;
    EXPECT_EQ(out, "filed 1-1\n");
    EXPECT_EQ(b.dir.read("D1/ccorder.done"), sealed.substr(0, sealed.find('\x1A')));
    EXPECT_EQ(b.orders(), "");
}

// A notice program that cannot be started leaves the order standing and the caller
// thanked; the caller log says why.
TEST(StoreOrder, ANoticeProgramThatCannotStartIsNotedAndTheOrderStands) {
    Board b;
    b.dir.write("QUORVAL.CNF", config_text() + "NOTIFY=" + b.dir.file("no-such-program") + "\r\n");
    b.start();
    order_widgets(b);
    b.leave_thanked();
    EXPECT_EQ(b.orders(), record("John Q Doe", {"Product No: WIDGET-1,  Qty: 3,  Price:   9.95"}));
    EXPECT_NE(b.host.caller_log().find("      Order notice program not started, DOS error 2"),
              std::string::npos)
        << b.host.caller_log();
}

}  // namespace

namespace {

// A sysop's processing script takes ccorder.dat with the lock of its choice, copies the
// orders away and empties the file. The door waits for every kind of lock (the caller is
// told to), so its record lands after the script's emptying and is never emptied away.
// Whether another process holds path with flock: a try of our own fails.
bool held_by_other(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

struct ScriptLock {
    const char* name;
    bool shell_flock;  // flock(1) in a shell script; otherwise a lockf lock of this process
};

TEST(StoreOrder, TheOrderWaitsForEveryKindOfLockAScriptTakes) {
    const ScriptLock locks[] = {{"flock(1)", true}, {"lockf", false}};
    for (const ScriptLock& lock : locks) {
        SCOPED_TRACE(lock.name);
        Board b;
        std::string earlier = record("Earlier Buyer", {"Product No: A,  Qty: 1,  Price:   1.00"});
        b.dir.write("D1/ccorder.dat", earlier);
        qtest::Child script;
        int held = -1;
        if (lock.shell_flock) {
            const std::string body =
                "until [ -e go ]; do sleep 0.05; done; cp ccorder.dat batch; : > ccorder.dat";
            qtest::SpawnOptions opt;
            opt.search_path = true;
            script.adopt(qtest::spawn({"flock", "ccorder.dat", "-c", body}, b.dir.file("D1"), opt));
            // The script holds the lock before the caller orders.
            for (int i = 0; i < 200 && !held_by_other(b.dir.file("D1/ccorder.dat")); ++i)
                usleep(10000);
            ASSERT_TRUE(held_by_other(b.dir.file("D1/ccorder.dat")));
        } else {
            held = open(b.dir.file("D1/ccorder.dat").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(lockf(held, F_TLOCK, 0), 0);
        }
        b.start();
        order_widgets(b);
        ASSERT_TRUE(b.caller.wait_for("The order file is in use, please wait ...", 20000))
            << b.caller.screen();
        if (lock.shell_flock) {
            b.dir.write("D1/go", "");
            EXPECT_EQ(script.wait_exit(10000), 0);
            EXPECT_EQ(b.dir.read("D1/batch"), earlier);
        } else {
            close(held);
        }
        b.at("Thank you for your order!!!", "");
        b.at("Press (Enter) to continue:", "\r");
        b.at("Enter the Department #", "Q\r");
        EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
        std::string ours = record("John Q Doe", {"Product No: WIDGET-1,  Qty: 3,  Price:   9.95"});
        EXPECT_EQ(b.orders(), lock.shell_flock ? ours : earlier + ours);
    }
}

}  // namespace

namespace {

// The order is whole on the disk when the caller log fills up (here the file-size limit,
// reached by a log that grew while the caller typed): the caller is thanked for the
// order before the run-time error, so they do not order again; the record stays whole.
TEST(StoreOrder, AnOrderOnTheDiskIsThankedBeforeALaterFailure) {
    Board b;
    b.dir.write("D1/ccorder.dat", "");
    b.start({}, {"/usr/bin/prlimit", "--fsize=200000"});
    cart_with_widgets(b);
    b.at("Enter your choice >", "q\r");
    b.at("Would you like to edit the order before it is created?  (y/N)", "\r");
    b.at("Do you want to create this order now? (Y/n)", "");
    // Another node's entries fill the log past what this door may write.
    b.dir.write("CALLER", b.host.caller_log() + std::string(300000, ' '));
    b.caller.send("\r");
    EXPECT_TRUE(b.caller.wait_for_output("Fatal Error!  Returning to system...", 15000))
        << b.caller.screen();
    EXPECT_EQ(b.caller.wait_exit(20000), 99) << b.caller.console_output();
    const std::string raw = b.caller.raw();
    std::size_t thanks = raw.find("Thank you for your order!!!");
    ASSERT_NE(thanks, std::string::npos) << raw;
    EXPECT_LT(thanks, raw.find("Runtime error")) << raw;
    EXPECT_EQ(b.orders(), record("John Q Doe", {"Product No: WIDGET-1,  Qty: 3,  Price:   9.95"}));
}

}  // namespace

namespace {

// Started under umask 000, the door still creates nothing that anyone else on the
// machine may write: the order file and the debug log (card holder, address, phone) and
// COMMENT.DAT are their owner's only, a new caller log is not group- or world-writable,
// and an existing host file keeps its mode.
TEST(StoreOrder, FilesTheDoorCreatesUnderAnOpenUmask) {
    Board b;
    ::unlink(b.dir.file("CALLER").c_str());
    ASSERT_EQ(::chmod(b.dir.file("PCBOARD.SYS").c_str(), 0664), 0);
    b.start({{"KELDEBUG", "ON"}}, {"/bin/sh", "-c", "umask 000; exec \"$@\"", "sh"});
    order_widgets(b);
    b.at("Thank you for your order!!!", "");
    b.at("Press (Enter) to continue:", "\r");
    b.to_department();
    b.at("Enter your Choice >", "C\r");
    b.at("Enter your comment", "Lovely shop\r\r");
    b.at("Enter your Choice >", "Q\r");
    b.at("Enter the Department #", "Q\r");
    EXPECT_EQ(b.caller.wait_exit(20000), 0) << b.caller.console_output();
    const std::string debug_name = b.dir.exists("DEBUG1.OUT") ? "DEBUG1.OUT" : "DEBUG.OUT";
    struct Expected {
        std::string file;
        mode_t mode;
    };
    const Expected files[] = {{"D1/ccorder.dat", 0600},
                              {debug_name, 0600},
                              {"COMMENT.DAT", 0600},
                              {"CALLER", 0644},
                              {"PCBOARD.SYS", 0664}};
    for (const Expected& f : files) {
        struct stat st {};
        ASSERT_EQ(stat(b.dir.file(f.file).c_str(), &st), 0) << f.file;
        EXPECT_EQ(st.st_mode & 0777, f.mode) << f.file;
    }
}

}  // namespace
