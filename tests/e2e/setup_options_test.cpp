// quorsetup's command line: --help and --version answer on standard output and exit 0
// before any terminal is needed; any other word starting with "-" is refused instead of
// becoming the name of the file written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/caller_pty.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SetupOptions, HelpVersionAndRefusedOptions) {
    struct Case {
        const char* word;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: quorsetup [CONFIG_FILE]\n       quorsetup --help | --version\n"},
        {"-h", 0, "Usage: quorsetup [CONFIG_FILE]"},
        {"--version", 0, "quorsetup 3.6\n"},
        {"--halp", 1, "quorsetup: unknown option --halp\nUsage: quorsetup [CONFIG_FILE]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        qtest::TempDir dir;
        std::string out;
        // No terminal at all (standard input is /dev/null): nothing may need one.
        EXPECT_EQ(qtest::run_program({QUORSETUP_BIN, c.word}, dir.path(), &out, 10000), c.status)
            << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "quorsetup wrote a file";
    }
}

}  // namespace
