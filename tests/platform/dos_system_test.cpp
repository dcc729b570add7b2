// System services: the clock, the end of the program and its hooks, the idle waits,
// memory blocks and the current directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/dos/idle.h"
#include "platform/dos/memory.h"
#include "platform/dos/system.h"
#include "tests/support/temp_dir.h"

namespace {

// Tests the process-level services: clock, program end, idle waits, memory blocks and current
// directory. Ending the program would end the test run, so throw_end is installed as the
// interceptor and turns the end into an Ended exception, which end_program catches to return the
// exit code. The interceptor, exit hooks, test clock and wake descriptors are shared by the whole
// process, so tests have to leave them cleared for the next one.
struct Ended {
    int code;
};
[[noreturn]] void throw_end(int code) {
    throw Ended{code};
}

// Written by the exit hooks, which capture nothing and so need a variable at file scope.
std::string trace;

// Needs throw_end installed first; otherwise the process really ends. There is no return after the
// try because terminate_program does not come back.
int end_program(int code) {
    try {
        dos::terminate_program(code);
    } catch (const Ended& e) {
        return e.code;
    }
}

TEST(DosClock, TestClockRunsOnFromTheSetMoment) {
    // Starts at 23:59:59.95, 50 ms before midnight, so the year turns after about ten sleeps of 5
    // ms.
    dos::set_test_clock({1999, 12, 31, 23, 59, 59, 95});
    dos::DateTime a = dos::now();
    EXPECT_EQ(a.year, 1999);
    EXPECT_EQ(a.second, 59);
    EXPECT_GE(a.hundredths, 95);
    // Real time moves the test clock on: wait until it crosses into the new year.
    std::int64_t limit = dos::monotonic_millis() + 10000;
    dos::DateTime b = a;
    // The limit is measured on the monotonic clock, so a test clock that stood still would end the
    // loop after 10 s instead of hanging it.
    while (b.year == 1999 && dos::monotonic_millis() < limit) {
        dos::idle_sleep(5);
        b = dos::now();
    }
    dos::clear_test_clock();
    EXPECT_EQ(b.year, 2000);
    EXPECT_EQ(b.month, 1);
    EXPECT_EQ(b.day, 1);
    EXPECT_EQ(b.hour, 0);
}

TEST(DosClock, RealClockFieldsInRange) {
    dos::DateTime d = dos::now();
    EXPECT_GE(d.year, 2000);
    EXPECT_TRUE(d.month >= 1 && d.month <= 12);
    EXPECT_TRUE(d.hundredths >= 0 && d.hundredths <= 99);
    std::int64_t m1 = dos::monotonic_millis();
    dos::idle_sleep(20);
    // Sleeps 20 ms but asks for 15, leaving room for rounding to whole milliseconds.
    EXPECT_GE(dos::monotonic_millis(), m1 + 15);
}

TEST(DosTerminate, HooksRunInReverseAndMayEndAgain) {
    dos::set_terminate_interceptor(throw_end);
    trace.clear();
    dos::add_exit_hook([] { trace += "first;"; });
    // This hook ends the program from inside the ending. It must be off the chain by the time it
    // runs, or it would call itself without end.
    dos::add_exit_hook([] {
        trace += "fatal;";
        dos::terminate_program(99);  // the rest of the chain still runs
    });
    dos::add_exit_hook([] { trace += "last;"; });
    // Called with 0 but ends with 99: the code given by the hook replaces the first one.
    EXPECT_EQ(end_program(0), 99);
    EXPECT_EQ(trace, "last;fatal;first;");
    // Hooks run once: a second end finds the chain empty.
    trace.clear();
    EXPECT_EQ(end_program(3), 3);
    EXPECT_EQ(trace, "");
    dos::set_terminate_interceptor(nullptr);
}

TEST(DosTerminate, RuntimeErrorIsRecorded) {
    dos::set_terminate_interceptor(throw_end);
    dos::clear_runtime_failure();
    int code = 0;
    try {
        dos::runtime_error(200);
    } catch (const Ended& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 200);
    EXPECT_EQ(dos::recorded_runtime_failure().code, 200);
    EXPECT_NE(dos::recorded_runtime_failure().address, 0u);
    dos::clear_runtime_failure();
    EXPECT_EQ(dos::recorded_runtime_failure().code, 0);
    dos::set_terminate_interceptor(nullptr);
}

// The statement runs in a child process with no interceptor, so this is a real exit. The hook is
// added in the child and does not stay in this process's chain.
TEST(DosTerminate, ProcessLeavesWithTheCode) {
    EXPECT_EXIT(
        {
            dos::add_exit_hook([] { dos::terminate_program(99); });
            dos::terminate_program(0);
        },
        ::testing::ExitedWithCode(99), "");
}

TEST(DosIdle, WakeDescriptorEndsTheWait) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    dos::add_wake_fd(p[0]);
    dos::add_wake_fd(p[0]);  // once only
    // idle_sleep delays the byte by 50 ms so that the main thread can be waiting when it arrives.
    std::thread writer([&] {
        dos::idle_sleep(50);
        [[maybe_unused]] auto n = ::write(p[1], "k", 1);
    });
    std::int64_t t0 = dos::monotonic_millis();
    dos::idle_wait(20000);
    std::int64_t waited = dos::monotonic_millis() - t0;
    writer.join();
    EXPECT_LT(waited, 15000);  // woken by the byte, not by the time-out
    // One removal is enough although the descriptor was added twice. The byte was never read, so a
    // leftover entry would cut the next wait short.
    dos::remove_wake_fd(p[0]);
    // Without the descriptor the pending byte no longer ends a wait early.
    t0 = dos::monotonic_millis();
    dos::idle_wait(30);
    EXPECT_GE(dos::monotonic_millis() - t0, 25);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(DosIdle, ClosedWakeDescriptorIsDropped) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    dos::add_wake_fd(p[0]);
    ::close(p[0]);
    ::close(p[1]);
    // If the closed descriptor stayed on the list, it would end each later wait at once and turn
    // idling into a busy loop.
    dos::idle_wait(10);  // sees the closed descriptor and drops it
    std::int64_t t0 = dos::monotonic_millis();
    dos::idle_wait(30);  // a real wait again, not an instant return
    EXPECT_GE(dos::monotonic_millis() - t0, 25);
}

TEST(DosIdle, SleepIgnoresPendingInput) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The byte is there before the sleep starts; idle_wait would return for it, while idle_sleep
    // must last its full time.
    [[maybe_unused]] auto n = ::write(p[1], "k", 1);
    dos::add_wake_fd(p[0]);
    std::int64_t t0 = dos::monotonic_millis();
    dos::idle_sleep(30);
    EXPECT_GE(dos::monotonic_millis() - t0, 25);
    dos::remove_wake_fd(p[0]);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(DosMemory, BlocksAllocateAndFree) {
    // Counts are compared with this starting value, since blocks may already be held.
    int before = dos::memory_blocks_held();
    dos::MemoryResult a = dos::allocate_memory(544);
    ASSERT_EQ(a.error, 0);
    ASSERT_NE(a.block, nullptr);
    // Sizes are in paragraphs of 16 bytes: 544 of them make 8704 bytes, so the last index is 8703.
    a.block[544 * 16 - 1] = 7;  // the whole block is usable
    EXPECT_EQ(dos::memory_blocks_held(), before + 1);
    EXPECT_EQ(dos::free_memory(a.block), 0);
    EXPECT_EQ(dos::free_memory(a.block), 9);  // released twice
    std::uint8_t local[16];
    EXPECT_EQ(dos::free_memory(local), 9);  // never handed out
    EXPECT_EQ(dos::free_memory(nullptr), 9);
    // One paragraph over the maximum gives error 8 and a null block, and adds nothing to the held
    // count.
    dos::MemoryResult big = dos::allocate_memory(dos::max_block_paragraphs + 1);
    EXPECT_EQ(big.error, 8);
    EXPECT_EQ(big.block, nullptr);
    EXPECT_EQ(dos::memory_blocks_held(), before);
}

TEST(DosDirectory, CurrentDirectoryInDosForm) {
    qtest::TempDir tmp;
    tmp.mkdir("Store/Dept");
    char buf[4096];
    std::string old = ::getcwd(buf, sizeof buf) ? buf : "/";
    ::setenv("DOOR_DRIVE_K", tmp.path().c_str(), 1);
    EXPECT_EQ(dos::change_directory("K:\\STORE\\dept"), 0);
    // The answer shows the names as they are on disk, not as typed in the change.
    EXPECT_EQ(dos::current_directory(), "K:\\Store\\Dept");
    EXPECT_EQ(dos::change_directory("K:\\NOWHERE"), 3);
    ::unsetenv("DOOR_DRIVE_M");
    EXPECT_EQ(dos::change_directory("M:\\"), 3);
    ::unsetenv("DOOR_DRIVE_K");
    // With K unmapped, no drive covers the directory, so it is shown as a host path.
    EXPECT_EQ(dos::current_directory().front(), '/');
    EXPECT_EQ(dos::get_env("DOOR_DRIVE_K"), "");
    ::setenv("QTEST_DOS_VAR", "value", 1);
    EXPECT_EQ(dos::get_env("QTEST_DOS_VAR"), "value");
    // Goes back so that later tests do not run inside the temporary directory.
    ASSERT_EQ(::chdir(old.c_str()), 0);
}

}  // namespace
