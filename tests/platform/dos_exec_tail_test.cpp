// Command tails: the split into arguments (blanks separate, double quotes keep blanks,
// two double quotes inside quotes are one, CR ends the tail) and the quoting that the
// split gives back whole, for names a sysop may give a department.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/exec.h"

namespace {

using Args = std::vector<std::string>;

TEST(CommandTail, SplitsOnBlanksOutsideQuotes) {
    const struct {
        const char* tail;
        Args args;
    } cases[] = {
        {" port 2  handshake both pB4096 z sz  C:\\D1\\ORDER1.ZIP",
         {"port", "2", "handshake", "both", "pB4096", "z", "sz", "C:\\D1\\ORDER1.ZIP"}},
        {" \"C:\\MY STORE\\ORDER1\" \"C:\\MY STORE\\ORDER.FRM\"  x",
         {"C:\\MY STORE\\ORDER1", "C:\\MY STORE\\ORDER.FRM", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"\" x", {"", "x"}},
        {"\tone\ttwo\r three", {"one", "two"}},
        {"\"open ended", {"open ended"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::split_command_tail(c.tail), c.args) << c.tail;
}

TEST(CommandTail, QuotingGivesEveryNameBackWhole) {
    EXPECT_EQ(dos::quote_for_tail("C:\\D1\\ORDER.FRM"), "C:\\D1\\ORDER.FRM");  // as before
    for (const std::string name :
         {"C:\\MY STORE\\ORDER.FRM", "tab\there", "a\"quote", "", "trailing\\ ", "  "}) {
        std::string tail = " port 1 " + dos::quote_for_tail(name) + " " + dos::quote_for_tail(name);
        EXPECT_EQ(dos::split_command_tail(tail), (Args{"port", "1", name, name})) << name;
    }
}

}  // namespace
