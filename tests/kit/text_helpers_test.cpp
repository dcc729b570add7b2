// Number, text and date helpers, heap texts and the idle waits.
#include "doorkit/util/text_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "doorkit/util/console_sink.h"
#include "doorkit/util/heap_text.h"
#include "platform/dos/system.h"

namespace {

// The 8-character limit counts the minus sign, so the lowest long keeps only 7 of its digits. A
// null as_int marks a value that does not fit 16 bits and skips that check. The lowest long is
// written as a subtraction because its digits alone do not fit an int.
TEST(NumberTexts, IntegersToText) {
    struct Case {
        std::int32_t value;
        const char* as_int;
        const char* as_long;
    } cases[] = {
        {0, "0", "0"},
        {7, "7", "7"},
        {-1, "-1", "-1"},
        {32767, "32767", "32767"},
        {-32768, "-32768", "-32768"},
        {123456789, nullptr, "12345678"},  // more than 8 characters: the first 8
        {-2147483647 - 1, nullptr, "-2147483"},
    };
    for (const auto& c : cases) {
        if (c.as_int) {
            EXPECT_EQ(int_to_text(static_cast<std::int16_t>(c.value)), c.as_int);
        }
        EXPECT_EQ(long_to_text(c.value), c.as_long) << c.value;
    }
}

// The width is a minimum, filled with blanks on the left, and the decimals are rounded: 3.75 with
// none becomes 4. The hard limit is 20 characters: 1e30 has 31 digits as a double, and only its
// first 20 remain.
TEST(NumberTexts, RealToText) {
    struct Case {
        double value;
        int width, decimals;
        const char* text;
    } cases[] = {
        {12.5, 6, 2, " 12.50"},     {1234.5, 6, 2, "1234.50"},  // longer than the width: never cut
        {0, 6, 2, "  0.00"},        {9.999, 6, 2, " 10.00"},    // rounded to nearest
        {2.26, 0, 1, "2.3"},        {3.75, 8, 0, "       4"},
        {-12.5, 7, 2, " -12.50"},   {-0.001, 5, 2, " 0.00"},  // rounds to zero: no minus sign
        {19.95 * 3, 1, 2, "59.85"}, {1e30, 0, 2, "10000000000000000198"},  // cut to 20
    };
    for (const auto& c : cases)
        EXPECT_EQ(real_to_text(c.value, c.width, c.decimals), c.text) << c.value;
}

// Text that is not a complete number gives 0, not the value of its valid beginning: 12.5 with a
// blank behind it is 0. Leading blanks are accepted but a tab is not, a decimal point needs digits
// on both sides, and an exponent of 63 is taken while 64 is refused. A caller cannot tell a bad
// text from a real zero.
TEST(NumberTexts, TextToReal) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"  12.5", 12.5},  {"12.5 ", 0},   {"1e3", 1000}, {"", 0},    {"-3.25", -3.25}, {"+4", 4},
        {"2.5E-2", 0.025}, {"1e63", 1e63}, {"1e64", 0},   {"1e", 0},  {"12.", 0},       {".5", 0},
        {"1,5", 0},        {"abc", 0},     {"\t12", 0},   {"007", 7},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(text_to_real(c.text), c.value) << c.text;
}

// The nearest double, exactly, as the compiler reads the same digits: long texts, ties
// and the ends of the exponent range.
TEST(NumberTexts, TextToRealIsCorrectlyRounded) {
    // Above 2^53 doubles are 2 apart, so 9007199254740993 lies exactly between the values ending
    // in 992 and 994, and the one with the even last bit, 992, wins. By the same rule the text
    // ending in 995 goes up to 996.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"0.1", 0.1},
        {"2.675", 2.675},
        {"19.95", 19.95},
        {"9007199254740993", 9007199254740992.0},  // a tie: to even
        {"9007199254740995", 9007199254740996.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        // Either side of the midpoint between 0.3 and the next double.
        {"0.30000000000000001665334536937734810635447502136230468750000001", 0.30000000000000004},
        {"0.30000000000000001665334536937734810635447502136230468749999999", 0.3},
        {"1.7976931348623157E63", 1.7976931348623157e63},
        {"4.9E-63", 4.9e-63},
        {"-0.000001234567E-63", -0.000001234567e-63},
    };
    // Compared with EXPECT_EQ because EXPECT_DOUBLE_EQ accepts neighbouring doubles and would hide
    // an error in the last bit.
    for (const auto& c : cases) EXPECT_EQ(text_to_real(c.text), c.value) << c.text;
}

// Digits are collected and everything between them is skipped, including a sign or a decimal
// point, so 12.50 reads as 1250 and -5 as 5. A number beyond the long range gives 0 and is not
// held at the maximum. The 16-bit versions keep the low half: 40000 as a signed int is 40000 -
// 65536 = -25536.
TEST(NumberTexts, DigitsToLongAndWords) {
    struct Case {
        const char* text;
        std::int32_t as_long;
        std::int16_t as_int;
        std::uint16_t as_word;
    } cases[] = {
        {"1,234", 1234, 1234, 1234},
        {"-5", 5, 5, 5},
        {"12.50", 1250, 1250, 1250},
        {"letters", 0, 0, 0},
        {"99999999999", 0, 0, 0},  // exceeds 2147483647
        {"2147483647", 2147483647, -1, 65535},
        {"40000", 40000, -25536, 40000},
        {"", 0, 0, 0},
        {"a1b2c3", 123, 123, 123},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digits_to_long(c.text), c.as_long) << c.text;
        EXPECT_EQ(text_to_int(c.text), c.as_int) << c.text;
        EXPECT_EQ(text_to_word(c.text), c.as_word) << c.text;
    }
}

// hex_word uses the low 16 bits, so 65546 prints as 10 does, and two_digits keeps the last two
// digits, so 123 gives 23. char_pos counts from 1 and returns the first match, which leaves 0 free
// to mean not found.
TEST(NumberTexts, HexDigitsAndBits) {
    EXPECT_EQ(hex_word(255), "00FF");
    EXPECT_EQ(hex_word(65536 + 10), "000A");
    EXPECT_EQ(hex_word(0xBEEF), "BEEF");
    EXPECT_EQ(two_digits(7), "07");
    EXPECT_EQ(two_digits(123), "23");
    EXPECT_EQ(two_digits(0), "00");
    EXPECT_EQ(char_pos('b', "abcb"), 2);
    EXPECT_EQ(char_pos('z', "abc"), 0);
    EXPECT_TRUE(test_bits(0x06, 0x04));
    EXPECT_FALSE(test_bits(0x03, 0x04));
    std::uint8_t flags = 0x0F;
    // Clearing bit 4 in 0x0F leaves 0x0B, and setting 0x80 then gives 0x8B. The other bits must
    // stay as they were.
    set_bits(flags, 4, false);
    EXPECT_EQ(flags, 0x0B);
    set_bits(flags, 0x80, true);
    EXPECT_EQ(flags, 0x8B);
}

// Byte 7 is the exponent with 129 standing for 2^0, and an exponent of 0 makes the value zero. The
// top bit of byte 6 is the sign; its other bits begin the fraction behind an implied 1. So 0x20
// with 0x91 is 1.25 x 2^(145 - 129) = 81920, which is 80 kilobytes.
TEST(NumberTexts, MicrosoftBinaryFormat) {
    struct Case {
        std::uint8_t bytes[8];
        double value;
        std::int32_t as_long;
        const char* kilobytes;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, "0"},
        {{0, 0, 0, 0, 0, 0, 0x00, 0x81}, 1.0, 1, "0"},
        {{0, 0, 0, 0, 0, 0, 0x80, 0x81}, -1.0, -1, "0"},
        {{0, 0, 0, 0, 0, 0, 0x40, 0x82}, 3.0, 3, "0"},  // 1.5 x 2
        {{0, 0, 0, 0, 0, 0, 0x00, 0x95}, 1048576.0, 1048576, "1024"},
        {{0, 0, 0, 0, 0, 0, 0x20, 0x91}, 81920.0, 81920, "80"},  // 1.25 x 65536
        {{0xFF, 0xFF, 0, 0, 0, 0, 0x00, 0x81}, 1.0, 1, "0"},     // bytes 0 and 1 dropped
        {{0, 0, 0, 0, 0, 0, 0x60, 0x80}, 0.875, 0, "0"},         // truncated toward zero
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(mbf_to_real(c.bytes), c.value) << c.value;
        EXPECT_EQ(mbf_to_long(c.bytes), c.as_long) << c.value;
        EXPECT_EQ(kilobytes_text(c.bytes), c.kilobytes) << c.value;
    }
    // The ends of the exponent and the whole 39-bit fraction, exactly.
    const std::uint8_t smallest[8] = {0, 0, 0, 0, 0, 0, 0, 0x01};
    // Exponent byte 1 gives 2^(1 - 129). At the other end 255 gives 2^126, and the set top bit of
    // byte 6 makes that value negative.
    EXPECT_EQ(mbf_to_real(smallest), 0x1p-128);
    const std::uint8_t largest[8] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(mbf_to_real(largest), -(2.0 - 0x1p-39) * 0x1p126);
    const std::uint8_t lowest_bit[8] = {0, 0, 0x01, 0, 0, 0, 0, 0x81};
    // The fraction has 7 bits in byte 6 and 32 in bytes 5 down to 2, so the lowest bit of byte 2
    // is worth 2^-39.
    EXPECT_EQ(mbf_to_real(lowest_bit), 1.0 + 0x1p-39);
    std::uint8_t huge[8] = {0, 0, 0, 0, 0, 0, 0, 0xC0};  // 2^63: held at the 32-bit end
    EXPECT_EQ(mbf_to_long(huge), 2147483647);
}

// upper_case changes the plain letters and leaves the byte 0x81 alone. Both trims remove control
// characters as well as blanks, each at its own end only, so the left trim keeps the blank at the
// end.
TEST(Texts, CaseTrimAndPad) {
    Str<20> t("Mixed \x81 case z");
    upper_case(t);
    EXPECT_EQ(t, "MIXED \x81 CASE Z");
    Str<20> r("abc \t\r\n");
    trim_right(r);
    EXPECT_EQ(r, "abc");
    Str<20> l(" \x01 abc ");
    trim_left(l);
    EXPECT_EQ(l, "abc ");
    // pad_text both fills and cuts, so the result has exactly the asked width between 0 and 80. A
    // negative width counts as 0, and a width of 100 still ends at 80 characters.
    struct Case {
        std::string text;
        int width;
        std::string padded;
    } cases[] = {
        {"Available for Chat", 21, "Available for Chat   "},
        {std::string(30, 'x'), 21, std::string(21, 'x')},
        {"abc", 0, ""},
        {"abc", -4, ""},
        {std::string(90, 'y'), 100, std::string(80, 'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_text(c.text, c.width).str(), c.padded) << c.width;
}

// A backslash is added unless the directory already ends in a slash of either kind; an empty
// directory gets one too. With a drive letter the result stops at 50 characters: 48 of directory,
// the backslash and one letter of the name. Without one, the 53 characters all stay.
TEST(Texts, JoinPaths) {
    struct Case {
        std::string dir, name, joined;
    } cases[] = {
        {"C:\\STORE", "DEPT.SCR", "C:\\STORE\\DEPT.SCR"},
        {"C:\\STORE\\", "DEPT.SCR", "C:\\STORE\\DEPT.SCR"},
        {"", "DEPT.SCR", "\\DEPT.SCR"},
        {"/srv/bbs/", "DEPT.SCR", "/srv/bbs/DEPT.SCR"},
        // A DOS-form directory keeps the DOS join's 50 characters.
        {"C:" + std::string(46, 'd'), "NAME", "C:" + std::string(46, 'd') + "\\N"},
        // A directory of this system is joined whole, however long.
        {std::string(48, 'd'), "NAME", std::string(48, 'd') + "\\NAME"},
        {"/srv/" + std::string(300, 'd') + "/", "PCBOARD.DAT",
         "/srv/" + std::string(300, 'd') + "/PCBOARD.DAT"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_path(c.dir, c.name).str(), c.joined) << c.dir;
    // join_three puts the parts together without adding separators, so the caller supplies them.
    // The same 50-character limit applies to a drive-letter path, while 40 + 40 + 1 characters
    // without a drive stay 81.
    EXPECT_EQ(join_three("C:\\", "DIR\\", "FILE").str(), "C:\\DIR\\FILE");
    EXPECT_EQ(join_three("C:" + std::string(40, 'a'), std::string(40, 'b'), "c").size(), 50u);
    EXPECT_EQ(join_three(std::string(40, 'a'), std::string(40, 'b'), "c").size(), 81u);
}

// Every pass replaces the first match in the text as it then stands, so newly inserted text can
// match again. The limit of ten passes is what stops a replacement that contains its own search
// text: one letter grows by one each time and ends at eleven.
TEST(Texts, ReplaceText) {
    struct Case {
        std::string text, old_text, new_text, result;
    } cases[] = {
        {"a", "a", "aa", std::string(11, 'a')},  // replaced again in place, ten times
        {"hello $NAME$!", "$NAME$", "Bob", "hello Bob!"},
        {"x-x-x", "x", "y", "y-y-y"},
        {"abc", "", "z", "abc"},  // an empty old text is never found
        {"abc", "q", "z", "abc"},
        {std::string(12, 'x'), "x", "", std::string(2, 'x')},  // at most ten
    };
    for (const auto& c : cases) {
        Str255 t(c.text);
        replace_text(t, c.old_text, c.new_text);
        EXPECT_EQ(t.str(), c.result) << c.text;
    }
    Str255 big(std::string(250, 'a') + "X");
    // The 250 letters plus the 20 new ones would make 270 characters; the string keeps the first
    // 255.
    replace_text(big, "X", std::string(20, 'b'));
    EXPECT_EQ(big.size(), 255u);  // cut at 255
}

// Only the word itself counts, in either case. A blank behind it already makes the switch off, and
// an unset variable reads the same as an empty one.
TEST(Texts, EnvironmentSwitch) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"ON", true},   {"on", true},   {"On", true},
                 {"ON ", false}, {"OFF", false}, {"", false}};
    for (const auto& c : cases) {
        ::setenv("QTEST_KELDEBUG", c.value, 1);
        EXPECT_EQ(env_is_on("QTEST_KELDEBUG"), c.on) << c.value;
    }
    ::unsetenv("QTEST_KELDEBUG");
    EXPECT_FALSE(env_is_on("QTEST_KELDEBUG"));
}

class DatesAndTimes : public ::testing::Test {
  protected:
    // The test clock is shared by the whole process, so it is cleared after each test; otherwise
    // later tests would go on reading the date set here.
    void TearDown() override { dos::clear_test_clock(); }
};

TEST_F(DatesAndTimes, TodayAndNowTexts) {
    struct Case {
        dos::DateTime moment;
        const char *today, *yymmdd, *now, *year;
        std::int32_t seconds;
        std::int16_t minutes;
    } cases[] = {
        {{1989, 12, 31, 23, 58, 7, 0}, "12-31-89", "891231", "23:58", "89", 86287, 1438},
        {{2000, 1, 2, 0, 5, 0, 0}, "01-02-00", "000102", "00:05", "00", 300, 5},
        {{2005, 7, 4, 9, 30, 15, 0}, "07-04-05", "050704", "09:30", "05", 34215, 570},
    };
    for (const auto& c : cases) {
        dos::set_test_clock(c.moment);
        EXPECT_EQ(today_text(), c.today);
        EXPECT_EQ(today_yymmdd(), c.yymmdd);
        EXPECT_EQ(now_text(), c.now);
        EXPECT_EQ(today_year(), c.year);
        EXPECT_EQ(today_month(), std::string(c.today).substr(0, 2));
        EXPECT_EQ(today_day(), std::string(c.today).substr(3, 2));
        // The clock keeps running from the moment it was set, so the seconds get a margin of 5.
        // The minutes can be compared exactly because none of the moments is that close to the
        // next minute.
        EXPECT_GE(seconds_since_midnight(), c.seconds);
        EXPECT_LE(seconds_since_midnight(), c.seconds + 5);
        EXPECT_EQ(minutes_since_midnight(), c.minutes);
    }
    EXPECT_EQ(format_yymmdd("891231"), "12-31-89");
    // The parts are taken by position without a check of the length: year 05, month 01 and an
    // empty day, which leaves the two dashes side by side.
    EXPECT_EQ(format_yymmdd("0501"), "01--05");
}

TEST_F(DatesAndTimes, MillisecondsCountHundredths) {
    dos::set_test_clock({2026, 3, 1, 1, 2, 3, 45});
    std::int32_t ms = millis_since_midnight();
    EXPECT_GE(ms, 3600000 + 120000 + 3000 + 450);
    EXPECT_LT(ms, 3600000 + 120000 + 3000 + 450 + 5000);
    // The clock counts hundredths of a second, so 45 of them are 450 ms and each reading is a
    // multiple of 10.
    EXPECT_EQ(ms % 10, 0);
}

TEST_F(DatesAndTimes, DelayEndsAtMidnight) {
    // The delay starts 100 ms before midnight, at 86399900 ms. Its end would lie at 86459900,
    // which a count that returns to 0 at 86400000 can never reach, so the wait has to stop when
    // the reading falls.
    dos::set_test_clock({2026, 5, 9, 23, 59, 59, 90});
    delay_millis(60000);
    std::int32_t after = millis_since_midnight();
    EXPECT_LT(after, 30000);  // returned at midnight, long before the minute was up
    EXPECT_EQ(dos::now().day, 10);
}

TEST_F(DatesAndTimes, DelayWaitsItsTime) {
    dos::set_test_clock({2026, 5, 9, 12, 0, 0, 0});
    std::int32_t start = millis_since_midnight();
    delay_millis(120);
    // The wait ends only when the reading has passed start plus the delay, not when it equals it.
    // That is why a delay of 0 still lasts until the next clock step, while a negative one is
    // already over at the first look.
    EXPECT_GT(millis_since_midnight(), start + 120);
    start = millis_since_midnight();
    delay_millis(0);  // until the clock reading moves on
    EXPECT_GT(millis_since_midnight(), start);
    delay_millis(-5);  // one pass
}

TEST(Waiting, MultitaskerFoundOnFirstSlice) {
    give_up_time_slice();
    EXPECT_EQ(multitasker_kind(), MultitaskerKind::topview);
}

std::string console;
void capture(std::string_view text) {
    console.append(text);
}
struct Ended {
    int code;
};
// Stands in for the end of the program. It must not return, so it leaves by an exception that
// carries the exit code to the test's catch.
[[noreturn]] void throw_end(int code) {
    throw Ended{code};
}

// A heap text is a length byte, the characters and then a guard byte that repeats the length. For
// a 4-letter text the guard is at index 5; for an empty one it directly follows the length. An
// empty text still gets a block, unlike a HeapText that was never saved, though both read as
// empty.
TEST(HeapTexts, SaveAppendAndFree) {
    HeapText h;
    EXPECT_EQ(heap_text_value(h), "");
    free_heap_text(h);  // nil: nothing happens
    save_heap_text(h, "");
    ASSERT_NE(h.block, nullptr);
    EXPECT_EQ(h.block[0], 0);
    EXPECT_EQ(h.block[1], 0);  // the guard
    save_heap_text(h, "NODE");
    EXPECT_EQ(heap_text_value(h), "NODE");
    EXPECT_EQ(h.block[5], 4);
    // 4 characters plus the 128 kept from the argument make 132. The next append would reach 260
    // and is cut to 255, the most a length byte can hold.
    append_heap_text(h, std::string(200, 'x'));  // the appended text is cut to 128
    EXPECT_EQ(heap_text_value(h).size(), 132u);
    append_heap_text(h, std::string(128, 'y'));  // the result is cut to 255
    EXPECT_EQ(heap_text_value(h).size(), 255u);
    free_heap_text(h);
    EXPECT_EQ(h.block, nullptr);
}

// Freeing compares the length with its guard, so damage to either one is noticed and ends the
// program with code 200.
TEST(HeapTexts, DamagedGuardIsRunTimeError200) {
    dos::set_terminate_interceptor(throw_end);
    for (int damage : {0, 1}) {
        HeapText h;
        save_heap_text(h, "abc");
        if (damage == 0) h.block[4] = 9;    // the guard
        if (damage == 1) h.block[0] = 200;  // the length
        int code = 0;
        try {
            free_heap_text(h);
        } catch (const Ended& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 200) << damage;
        // The exception left free_heap_text before the block was released. With length and guard
        // both back at 3 the block passes the check and can be freed.
        h.block[0] = 3;  // repair and release
        h.block[4] = 3;
        free_heap_text(h);
    }
    // The interceptor and later the sink are process-wide, so each is set back to null when it is
    // no longer needed.
    dos::set_terminate_interceptor(nullptr);
    set_console_sink(capture);
    HeapText h;
    save_heap_text(h, "ok");
    free_heap_text(h);
    set_console_sink(nullptr);
    EXPECT_EQ(console, "");  // no low-heap warning with room to spare
}

}  // namespace
