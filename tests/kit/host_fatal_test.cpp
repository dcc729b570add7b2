// The fatal path: "$door.err" with its two lines, the caller log, exit code 99; the
// run-time failure message; faults and signals reaching the same path.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "doorkit/host/error_handling.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/heap_text.h"
#include "doorkit/util/text_file.h"
#include "platform/dos/faults.h"
#include "tests/kit/host_test_env.h"

using hosttest::exit_code_of;

namespace {

class Fatal : public hosttest::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        start({"NONE", dir.path()});
        door.product_name = "Tarvik";
        door.host_cfg.caller_log_path = dir.file("CALLER");
        press_local_keys();
    }
};

const std::regex header_line(R"(\d\d-\d\d-\d\d \d\d:\d\d Tarvik 3\.0 of 06-02-89)");

TEST_F(Fatal, ErrorExitWritesTwoLinesAndLogs) {
    dir.write("$door.err", "old entry\r\n");
    EXPECT_EQ(exit_code_of([] { error_exit(" Invalid command parameters"); }), 99);
    std::string err = dir.read("$door.err");
    ASSERT_TRUE(err.starts_with("old entry\r\n")) << err;
    std::string entry = err.substr(11);
    std::size_t cr = entry.find("\r\n");
    ASSERT_NE(cr, std::string::npos);
    EXPECT_TRUE(std::regex_match(entry.substr(0, cr), header_line)) << entry;
    EXPECT_EQ(entry.substr(cr + 2), " Error:  Invalid command parameters\r\n");
    EXPECT_EQ(host.caller_log_lines().at(0),
              ("      Error:  Invalid command parameters" + std::string(62, ' ')).substr(0, 62));
}

TEST_F(Fatal, CantOpenNamesTheLastFile) {
    set_file_name("C:\\PCB\\PCBOARD.SYS");
    EXPECT_EQ(exit_code_of([] { cant_open_exit(); }), 99);
    EXPECT_NE(dir.read("$door.err").find("\r\n Error: Can't open: C:\\PCB\\PCBOARD.SYS\r\n"),
              std::string::npos);
}

TEST_F(Fatal, RuntimeFailureMessage) {
    install_error_handling();
    dos::record_runtime_failure(216, 0x0012ABCD);
    EXPECT_EQ(exit_code_of([] { runtime_error_exit(); }), 99);
    EXPECT_NE(dir.read("$door.err").find("\r\n Runtime error: 216 PC=0012:ABCD\r\n"),
              std::string::npos);
    EXPECT_EQ(dos::recorded_runtime_failure().code, 0);
    // A normal end passes the hook without a word.
    EXPECT_EQ(exit_code_of([] { runtime_error_exit(); }), -1);
}

// An unchecked file error of the store ends through the same path.
TEST_F(Fatal, UncheckedFileErrorIsARuntimeError) {
    install_error_handling();
    int code = exit_code_of([] {
        TextFile missing;
        assign_text_file(missing, "NOSUCH.CNF");
        text_reset(missing);
        io_check();
    });
    EXPECT_EQ(code, 99);
    EXPECT_TRUE(
        std::regex_search(dir.read("$door.err"),
                          std::regex(R"(\r\n Runtime error: \d+ PC=[0-9A-F]{4}:[0-9A-F]{4}\r\n)")))
        << dir.read("$door.err");
}

// "$door.err" that cannot be written is skipped: the program still ends with 99 and the
// caller log still has the message. Each way fails for root as well, but for the
// read-only directory, which root writes into.
TEST_F(Fatal, ReadOnlyErrorFileStillEnds) {
    struct Case {
        const char* what;
        bool root_bypasses;
        void (*spoil)(const qtest::TempDir& dir);
    } cases[] = {
        {"a read-only directory", true,
         [](const qtest::TempDir& dir) { chmod(dir.file("cwd").c_str(), 0555); }},
        {"a directory of that name", false,
         [](const qtest::TempDir& dir) { dir.mkdir("cwd/$door.err"); }},
        {"the current directory removed", false,
         [](const qtest::TempDir& dir) { ASSERT_EQ(rmdir(dir.file("cwd").c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root_bypasses && geteuid() == 0) continue;
        std::remove(dir.file("CALLER").c_str());
        dir.mkdir("cwd");
        ASSERT_EQ(chdir(dir.file("cwd").c_str()), 0);
        c.spoil(dir);
        EXPECT_EQ(exit_code_of([] { fatal_error("Something broke"); }), 99);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        chmod(dir.file("cwd").c_str(), 0755);
        EXPECT_FALSE(std::filesystem::is_regular_file(dir.file("cwd/$door.err")));
        auto log = host.caller_log_lines();
        EXPECT_EQ(log.empty() ? "" : log.at(0).substr(0, 21), "      Something broke");
        std::filesystem::remove_all(dir.file("cwd"));
    }
}

// A real fault in a child program ends through the run-time error path with exit 99.
TEST_F(Fatal, FaultsAndTerminateReachTheRuntimePath) {
    struct {
        const char* what;
        void (*fault)();
        const char* code;
    } cases[] = {
        {"SIGSEGV", [] { raise(SIGSEGV); }, "216"},
        {"SIGFPE", [] { raise(SIGFPE); }, "200"},
        {"SIGBUS", [] { raise(SIGBUS); }, "216"},
        {"terminate", [] { std::terminate(); }, "217"},
    };
    for (const auto& c : cases) {
        std::remove(dir.file("$door.err").c_str());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dos::set_terminate_interceptor(nullptr);
            install_error_handling();
            c.fault();
            _exit(1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 99) << c.what;
        std::regex message(std::string(R"(\r\n Runtime error: )") + c.code +
                           R"( PC=[0-9A-F]{4}:[0-9A-F]{4}\r\n)");
        EXPECT_TRUE(std::regex_search(dir.read("$door.err"), message))
            << c.what << ": " << dir.read("$door.err");
    }
}

// A fatal path that cannot finish (here an exit hook that never returns, as when the
// fault struck while a lock it needs was held) still ends the program with 99.
TEST_F(Fatal, StuckFatalPathStillEnds) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dos::set_terminate_interceptor(nullptr);
        install_error_handling();
        dos::add_exit_hook([] {
            for (;;) pause();
        });
        raise(SIGSEGV);
        _exit(1);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 300 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(100000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the stuck fatal path never ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 99);
}

// SIGTERM and SIGHUP only raise flags; the kit's next check ends the call in order.
TEST_F(Fatal, EndSignalsSetExitPending) {
    install_error_handling();
    door.local_connection = true;
    door.caller_mode = '-';
    raise(SIGINT);  // ignored
    raise(SIGTERM);
    EXPECT_TRUE(dos::end_call_signalled());
    EXPECT_FALSE(door.exit_pending);
    time_limit_check();
    EXPECT_TRUE(door.exit_pending);
    EXPECT_NE(dir.read("CALLER").find("      Automatic Disconnect Completed!"), std::string::npos);
    raise(SIGHUP);
    EXPECT_TRUE(dos::carrier_loss_signalled());
    EXPECT_EQ(dos::take_end_signal(), dos::EndSignal::carrier_lost);
    EXPECT_EQ(dos::take_end_signal(), dos::EndSignal::none);
}

}  // namespace
