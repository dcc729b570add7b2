// The fatal path as the caller sees it: the real quorval on a pty. A run-time error once
// the line is open (a fault, a file the store must read or create) and a fatal error at
// start-up once the host has named the port both reach the caller: what was queued,
// then the message, then "Fatal Error!  Returning to system...". The exit code is 99,
// "$door.err" has its two lines, the caller log holds the message and never a
// "Carrier Lost ..." line the error did not cause, and PCBOARD.SYS and USERS are the
// very files the host left, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_board.h"
#include "tests/support/temp_dir.h"

namespace {

struct Board : qtest::ShopBoard {
    explicit Board(const char* driver) : ShopBoard("Fatal BBS", driver) {
        // Hot keys on: the store clears the bit in the caller's record at its start, so
        // a record written back by the fatal path would differ from the file.
        host.user(1).byte(392, 0x0C);
        host.write();
    }
    std::optional<qtest::HostFilesKept> kept;

    void start() {
        kept.emplace(dir);
        caller.start({QUORVAL_BIN, "QUORVAL.CNF", dir.path()}, dir.path(), host.env());
    }
    void at(const std::string& text, const std::string& keys) {
        qtest::at(caller, text, keys, 10000, false);
    }
    void reach_menu() { qtest::reach_shop_menu(caller, 10000, false); }
    // The caller was told, in this order, and the files say the same.
    void expect_fatal_end(const std::string& message) {
        ASSERT_TRUE(caller.wait_for_output("Fatal Error!  Returning to system..."))
            << caller.screen();
        std::string raw = caller.raw();
        std::size_t told = raw.find(message);
        EXPECT_NE(told, std::string::npos) << raw;
        EXPECT_LT(told, raw.find("Fatal Error!  Returning to system...")) << raw;
        EXPECT_EQ(caller.wait_exit(), 99) << caller.console_output();
        kept->expect_untouched();
        std::string err = host.door_err();
        EXPECT_NE(err.find("\r\n " + message), std::string::npos) << err;
        if (dir.exists("CALLER")) {
            std::string log = host.caller_log();
            EXPECT_NE(log.find("      " + message), std::string::npos) << log;
            EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
        }
    }
};

struct RunCase {
    const char* what;
    std::function<void(Board&)> prepare;  // before the door starts
    std::function<void(Board&)> provoke;  // at the main menu
};

TEST(FatalAtTheCaller, RuntimeErrorsOnAnOpenLine) {
    const std::vector<RunCase> cases = {
        {"a fault", [](Board&) {}, [](Board& b) { kill(b.caller.pid(), SIGSEGV); }},
        {"describ.lst missing at a download", [](Board&) {},
         [](Board& b) {
             b.caller.send("3\r");
             b.at("Enter your Choice:", "z\r");
         }},
        {"COMMENT.DAT cannot be created", [](Board& b) { b.dir.write("COMMENT.DAT/keep", ""); },
         [](Board& b) {
             b.caller.send("c\r");
             b.at("a blank response will return you to the menu", "Hello there\r\r");
         }},
    };
    for (const char* driver : {"Interrupt", "Bios"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + driver);
            Board b(driver);
            c.prepare(b);
            b.start();
            b.reach_menu();
            b.caller.clear_raw();
            c.provoke(b);
            b.expect_fatal_end("Runtime error: ");
        }
    }
}

TEST(FatalAtTheCaller, StartUpErrorsOnceThePortIsKnown) {
    struct Case {
        const char* what;
        std::function<void(Board&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"short USERS", [](Board& b) { b.dir.write("USERS", std::string(399, '\0')); },
         "Error: Error reading USER record"},
        {"no configuration file", [](Board& b) { std::remove(b.dir.file("QUORVAL.CNF").c_str()); },
         "Error: Can't open: QUORVAL.CNF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b("Interrupt");
        c.spoil(b);
        b.start();
        b.expect_fatal_end(c.message);
    }
}

}  // namespace
