// In-process set-up for the host-interface tests: a temporary PCBoard system as the
// current directory, DoorState started from a command line, program ends caught as
// exceptions, and the local screen readable as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/host/door_state.h"
#include "platform/dos/system.h"
#include "platform/video/keyboard.h"
#include "platform/video/screen.h"
#include "tests/support/deadline.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace hosttest {

struct ProgramEnd {
    int code;
};

inline void throw_end(int code) {
    throw ProgramEnd{code};
}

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

// The local screen as 25 lines of text, joined by '\n', right-trimmed.
inline std::string local_screen() {
    std::string out;
    for (int r = 0; r < video::kRows; ++r) {
        std::string row;
        for (int c = 0; c < video::kColumns; ++c)
            row.push_back(static_cast<char>(video::cell_at(r, c).ch));
        while (!row.empty() && row.back() == ' ') row.pop_back();
        out += row + "\n";
    }
    return out;
}

class HostTest : public ::testing::Test {
  protected:
    qtest::TempDir dir;
    qtest::HostSystem host{dir};
    std::string old_cwd;
    std::optional<qtest::Deadline> deadline;

    void SetUp() override {
        deadline.emplace("the whole test", 120);
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        setenv("DOOR_CONSOLE", "none", 1);
        dos::set_terminate_interceptor(throw_end);
    }
    void TearDown() override {
        dos::set_terminate_interceptor(nullptr);
        dos::clear_test_clock();
        video::clear_keys();
        if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd;
        deadline.reset();
    }

    // DoorState as at program start with "quorval" followed by params.
    void start(const std::vector<std::string>& params) {
        std::vector<const char*> argv{"quorval"};
        for (const auto& p : params) argv.push_back(p.c_str());
        init_door_state(static_cast<int>(argv.size()), argv.data());
    }
    // A normal start on the fixture's directory: "NONE dir" plus extra parameters.
    void start_remote(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> params{"NONE", dir.path()};
        params.insert(params.end(), extra.begin(), extra.end());
        start(params);
    }
    // Keys waiting on the local keyboard end the fatal path's 15-second delay at once.
    static void press_local_keys() {
        for (int i = 0; i < 10; ++i) video::push_key({13, 28});
    }
    static void set_clock(int year, int month, int day, int hour, int minute) {
        dos::set_test_clock({year, month, day, hour, minute, 0, 0});
    }
};

}  // namespace hosttest
