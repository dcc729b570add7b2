// The fuzz targets' call: the door's real start-up and end on a PCBoard system of the
// test fixture in a private directory, with one file replaced by the fuzzer's bytes.
// Program ends (the fatal path among them) are caught as exceptions and count as
// normal outcomes. The door's fixed pauses pass at once while the settable clock moves
// on by their length, and while a call runs the door opens no file outside its
// directory but its line (the fuzzed host files name the paths it writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace fuzzenv {

struct ProgramEnd {
    int code;
};

// Runs step and returns the exit code it ended the program with, or -1 when it returned.
template <typename Step>
int exit_code_of(Step step) {
    try {
        step();
    } catch (const ProgramEnd& end) {
        return end.code;
    }
    return -1;
}

// The fuzzer's bytes as a text.
inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The process-wide set-up, done once: the private directory, the headless local
// console, caught program ends, the fatal path's handlers installed (then the
// sanitizers' own fault handlers put back, so a fault is reported, not handled).
void init();

// The store configuration the calls use ("QUORVAL.CNF"), in the layout quorsetup
// writes: the serial driver line, then one department, "Hardware Corner" in DEPT, whose
// display files the call's directory holds.
std::string store_config(std::string_view driver_line = "Interrupt");

// What a call does with the host records once it has started: every status-line view,
// a line naming every display-file macro, the time checks, the time left shown.
void use_host_records();

// Caller bytes through the line's receive step, as the serial handler takes them off the
// line (at most what the receive ring holds).
void caller_types(std::string_view bytes);

// The directory every call runs in.
const qtest::TempDir& call_dir();

// One call of the door. The constructor empties the directory and lays out the default
// board: the fixture's PCBOARD.SYS (a remote caller at 2400 bit/s, logged on at 10:00
// with 120 minutes), PCBOARD.DAT and USERS, the store configuration "QUORVAL.CNF" with
// one department, and the clock at 10:00. A target changes host or writes its file,
// then runs the call.
class Call {
  public:
    Call();
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    qtest::HostSystem host;
    // What the caller has sent when the call starts: waiting on the line (at most the
    // receive ring's worth), taken off it by the door's own receive step.
    std::string caller_sent;
    // Real milliseconds after which the caller hangs up if the call has not ended (0:
    // never). With FUZZ_STRICT set in the environment the fuzzer reports it instead.
    int hang_up_after_ms = 0;

    // Writes the host files of host (after a target's changes) into the directory.
    void write_host() const;
    // Writes a file of the directory (after write_host, to replace a host file).
    void write(std::string_view name, std::string_view bytes) const;
    // Removes a file of the directory (a host file the call must not find).
    void remove(std::string_view name) const;

    // The door's start-up as the program runs it ("quorval QUORVAL.CNF <dir>", or with
    // LOCAL), then work, then the orderly end; returns the exit code (-1: work returned
    // without ending and door_exit was not reached, which cannot happen).
    template <typename Work>
    int run(bool local, Work work) {
        begin(local);
        int code = exit_code_of([&] {
            start_door();
            work();
            end_door();
        });
        finish();
        return code;
    }

    // The program's initialisation, then the rest of the program (which starts and ends
    // the call itself, as store_main does).
    template <typename Program>
    int run_program(bool local, Program program) {
        begin(local);
        int code = exit_code_of([&] {
            init_program();
            program();
        });
        finish();
        return code;
    }

  private:
    void begin(bool local);
    void init_program();
    void start_door();
    [[noreturn]] void end_door();
    void finish();

    int line_fds_[2] = {-1, -1};  // the caller's pty: the slave (kept raw), the master
    std::thread caller_;          // reads what the door sends
    int caller_stop_ = -1;        // an eventfd that ends the reading
    bool local_ = false;
    std::string home_;  // the fuzzer's own directory, given back after the call
};

}  // namespace fuzzenv
