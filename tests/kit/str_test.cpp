// Str<N>: every assignment, append and edit cuts at the capacity without notice.
#include "doorkit/util/str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the fixed-capacity string through construction, appending, editing and searching, and
// compares its contents or size as it goes. Within the append, edit and search tests one object is
// carried from step to step, so in the editing test a call added or removed changes what the later
// expectations must say. Overlong input is cut at the end and reports no error, so the checks look
// at the text that remains.
TEST(Str, AssignmentCutsAtCapacity) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {{"", ""},
                 {"abc", "abc"},
                 {"abcde", "abcde"},
                 {"abcdef", "abcde"},
                 {std::string("\x00\xB0\xFF", 3) + "zzz", std::string("\x00\xB0\xFF", 3) + "zz"}};
    // The last row's input has an explicit length because a plain literal would stop at its
    // leading zero byte.
    for (const auto& c : cases) {
        Str<5> s(std::string_view(c.in));
        EXPECT_EQ(s.str(), c.out);
        EXPECT_EQ(s.full(), c.out.size() == 5);
    }
    Str<3> from_wider(Str<10>("wider"));
    EXPECT_EQ(from_wider, "wid");
    Str<4> filled(9, '-');
    EXPECT_EQ(filled, "----");
    Str255 big(std::string(300, 'q'));
    EXPECT_EQ(big.size(), 255u);
}

TEST(Str, AppendAndConcatenationCut) {
    Str<6> s("ab");
    s += "cd";
    s += 'e';
    s += Str<4>("fgh");
    EXPECT_EQ(s, "abcdef");
    s.push_back('x');  // full: dropped
    EXPECT_EQ(s, "abcdef");
    // The seven characters outgrow the Str<3> on the left, so the sum is not held to that
    // operand's capacity.
    Str255 joined = Str<3>("abc") + "def" + 'g';
    EXPECT_EQ(joined, "abcdefg");
    EXPECT_EQ(('>' + Str<3>("ab")).view(), ">ab");
    // Five places are left after the 250 letters, so the digits 0 to 4 fit and '4' ends the text.
    Str255 long_join = Str255(std::string(250, 'a')) + std::string_view("0123456789");
    EXPECT_EQ(long_join.size(), 255u);
    EXPECT_EQ(long_join.back(), '4');
}

TEST(Str, EditsStayWithinTheText) {
    Str<8> s("abcdef");
    s.erase(1, 2);
    EXPECT_EQ(s, "adef");
    s.erase(10);  // past the end: nothing
    s.erase(2, 100);
    EXPECT_EQ(s, "ad");
    s.insert(1, "XYZ");
    EXPECT_EQ(s, "aXYZd");
    // The text holds five of eight characters, which leaves room for "123".
    s.insert(99, "1234567");  // at the end; what no longer fits falls off
    EXPECT_EQ(s, "aXYZd123");
    s.truncate(3);
    EXPECT_EQ(s, "aXY");
    s.truncate(10);  // never grows
    EXPECT_EQ(s, "aXY");
    s.pop_back();
    EXPECT_EQ(s, "aX");
    EXPECT_EQ(s.substr(1), "X");
    EXPECT_EQ(s.substr(5), "");
    EXPECT_EQ(s.code(0), 'a');
    EXPECT_EQ(s.code(9), 0);
    Str<4> hi("\xB0\xDB");
    EXPECT_EQ(hi.code(1), 0xDB);  // characters read as 0..255
    Str<4> empty;
    EXPECT_EQ(empty.front(), '\0');
    EXPECT_EQ(empty.back(), '\0');
    empty.pop_back();
    EXPECT_TRUE(empty.empty());
}

TEST(Str, Search) {
    Str<20> s("one two one");
    EXPECT_EQ(s.find("one"), 0u);
    EXPECT_EQ(s.find("one", 1), 8u);
    EXPECT_EQ(s.find(""), Str<20>::npos);  // an empty text is never found
    EXPECT_EQ(s.find('t'), 4u);
    EXPECT_TRUE(s.starts_with("one"));
    EXPECT_TRUE(s.ends_with(" one"));
    EXPECT_TRUE(s == Str<30>("one two one"));
}

}  // namespace
