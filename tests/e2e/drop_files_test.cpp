// Drop-file refusals end to end: the real quorval, headless, on a drop file it cannot run
// a call from ends with exit code 99, and "$door.err" and standard error name the file
// and the line; the drop file is left as it was and no PCBoard file appears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/temp_dir.h"

namespace {

std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

TEST(DropFilesDoor, RefusalsNameTheFileAndTheLine) {
    struct Case {
        const char* file;
        std::string bytes;
        qtest::EnvList env;
        std::string message;  // the second "$door.err" line begins with it
    } cases[] = {
        {"DOOR32.SYS",
         crlf({"2", "-1", "0", "BBS", "1", "Mary Roe", "Mary", "10", "30", "1", "1"}),
         {},
         " Error: DOOR32.SYS line 2 (socket handle) is \"-1\""},
        {"DOOR32.SYS",
         crlf({"2", "0", "0", "BBS", "1", "Mary Roe", "Mary", "10", "thirty", "1", "1"}),
         {{"DOOR_COM1", "stdio"}},
         " Error: DOOR32.SYS line 9 (minutes left) is not a number: \"thirty\""},
        {"DOOR.SYS",
         crlf({"COM1:", "38400", "8", "1", "38400", "Y", "N", "N", "Y", "Ann"}),
         {{"DOOR_COM1", "stdio"}},
         " Error: DOOR.SYS line 15 (security level) is missing"},
    };
    for (const auto& c : cases) {
        qtest::TempDir dir;
        dir.write("QUORVAL.CNF", "Bios\r\n");
        dir.write(std::string("node/") + c.file, c.bytes);
        qtest::EnvList env = {{"DOOR_CONSOLE", "none"}};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::string errors;  // standard error only
        int code = qtest::run_program({"/bin/sh", "-c", "exec \"$@\" 2>&1 >/dev/null", "sh",
                                       QUORVAL_BIN, "QUORVAL.CNF", dir.file("node")},
                                      dir.path(), &errors, 60000, env);
        EXPECT_EQ(code, 99) << c.message << "\n" << errors;
        EXPECT_NE(errors.find(c.message.substr(1)), std::string::npos) << errors;
        std::string err = dir.read("$door.err");
        std::size_t second = err.find("\r\n");
        ASSERT_NE(second, std::string::npos) << c.message;
        std::string line = err.substr(second + 2, err.find("\r\n", second + 2) - second - 2);
        EXPECT_EQ(line.rfind(c.message, 0), 0u) << line;
        EXPECT_NE(line.find(dir.file("node")), std::string::npos) << line;
        EXPECT_EQ(dir.read(std::string("node/") + c.file), c.bytes);
        EXPECT_FALSE(dir.exists("node/PCBOARD.SYS"));
    }
}

}  // namespace
