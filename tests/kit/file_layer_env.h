// In-process set-up for the tests of the kit's file layer (text files, DOS file calls,
// DOS memory blocks): a temporary directory as the current one, the local-screen lines
// captured, and program ends caught as exceptions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "doorkit/util/console_sink.h"
#include "doorkit/util/text_file.h"
#include "platform/dos/files.h"
#include "platform/dos/system.h"
#include "tests/support/temp_dir.h"

namespace filetest {

// The local-screen lines of the test running.
inline std::string console;
inline void capture(std::string_view text) {
    console.append(text);
}

struct Ended {
    int code;
};
[[noreturn]] inline void throw_end(int code) {
    throw Ended{code};
}

// Each test runs in its own temporary directory with the console captured, so that
// names stay short (the layer cuts them at 64) and error lines can be read back.
class FileLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char buf[4096];
        old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
        console.clear();
        set_console_sink(capture);
        io_result();
    }
    void TearDown() override {
        set_console_sink(nullptr);
        dos::set_write_observer(nullptr);
        dos::set_terminate_interceptor(nullptr);
        [[maybe_unused]] int r = ::chdir(old_cwd.c_str());
    }
    qtest::TempDir tmp;
    std::string old_cwd;
};

}  // namespace filetest
