// Command input: the line editor's key rules as the caller sees them, the command line
// with its non-stop suffix, the key sources in order, the words, and the key wait's
// supervision (idle beeps, keyboard time-out, carrier loss) on a settable clock.
#include "doorkit/io/command_input.h"

#include <algorithm>
#include <random>

#include "doorkit/io/caller_output.h"
#include "doorkit/util/text_file.h"
#include "tests/kit/io_test_env.h"

namespace {

using iotest::IoTest;

class CommandInput : public IoTest {};

TEST_F(CommandInput, CommandLineFromLocalKeys) {
    struct Case {
        std::string keys;
        std::string command_line;
        std::int16_t line_count;
    } cases[] = {
        // The line end after the answer counts: 1 from the editor, then 2.
        {"list ns\r", "LIST", -30000},
        {"LIST;NS\r", "LIST", -30000},
        {"NSX\r", "NSX", 2},
        {"A NS B\r", "A NS B", 2},
        {" NS\r", "", -30000},
        {"y\r", "Y", 2},
        {"abc\x08\r", "AB", 2},
        {"\x7F\x7Fz\r", "Z", 2},
        {"abc\tX\r", "ABC     X", 2},
        {"abcdefgh\tX\r", "ABCDEFGH        X", 2},
        {"a\x01\x02"
         "b\r",
         "AB", 2},
        {"\n\nq\n\r", "Q", 2},
    };
    for (const auto& c : cases) {
        local_keys(c.keys);
        read_command();
        EXPECT_EQ(door.command_line.str(), c.command_line) << c.keys;
        EXPECT_EQ(door.line_count, c.line_count) << c.keys;
    }
}

// What the caller sees while typing: every key rule of the editor, byte for byte.
TEST_F(CommandInput, EditorEchoOnTheLine) {
    remote();
    struct Case {
        const char* what;
        int max;
        bool allow_all;
        std::string start, keys, buffer, echo;
    } cases[] = {
        {"plain", 10, false, "", "ab\r", "ab", "ab"},
        {"start text shown", 10, false, "xy", "z\r", "xyz", "xyz"},
        {"backspace on empty shows nothing", 10, false, "", "\b\x7F\r", "", ""},
        {"escape wipes three", 10, false, "", "abc\x1B\r", "", "abc\b \b\b \b\b \b"},
        {"full buffer beeps", 4, false, "", "abcde\r", "abcd", "abcd\a\x18\b \b"},
        {"tab stops at the maximum", 5, false, "ab", "\t\r", "ab   ", "ab   "},
        {"control key marks", 10, false, "", "\x01x\r", "x", "\x18\x18\x18\b\b\b   \b\b\bx"},
        {"filtered codes", 10, false, "", "\xC8\x82\xE3\xF0\xFA\xFE\r", "\xC8\xFA", "\xC8\xFA"},
        {"all allowed", 10, true, "", "\xC8\x82\xF0\r", "\xC8\x82\xF0", "\xC8\x82\xF0"},
        {"NUL is a control key", 10, false, "", std::string("\0q\r", 3), "q",
         "\x18\x18\x18\b\b\b   \b\b\bq"},
    };
    for (const auto& c : cases) {
        door.host_cfg.allow_all_chars = c.allow_all;
        Str255 buffer(c.start);
        line.clear();
        line.send(c.keys);
        line_input(buffer, c.max);
        EXPECT_EQ(buffer.str(), c.buffer) << c.what;
        EXPECT_EQ(caller_after_drain(), c.echo) << c.what;
    }
}

TEST_F(CommandInput, KeySourcesInOrder) {
    remote();
    dir.write("KEYS.TXT", "F");
    assign_text_file(door.input_file, dir.file("KEYS.TXT"));
    text_reset(door.input_file);
    ASSERT_EQ(io_result(), 0);
    door.input_file_active = true;
    line.send("R");
    local_pair('L', 0x26);
    door.type_ahead = "T";
    std::string order;
    for (int i = 0; i < 4; ++i) order.push_back(static_cast<char>(get_key()));
    EXPECT_EQ(order, "TFLR");
    EXPECT_FALSE(door.input_file_active);
}

TEST_F(CommandInput, LocalKeyTypedDuringOutputComesFirst) {
    remote();
    line.send("R\r");
    local_pair('L', 0x26);
    display("output");
    EXPECT_EQ(door.type_ahead.str(), "L");
    Str255 buffer;
    simple_input(buffer, 10);
    EXPECT_EQ(buffer.str(), "LR");
}

TEST_F(CommandInput, SysopKeysAreNotTheCallers) {
    local_pair(0, 0x3B);  // F1
    EXPECT_EQ(get_key(), key_none);
    local_pair(227, 0);
    EXPECT_EQ(get_key(), key_none);
}

// After a cancel (line_count above 1000) the next input starts with type_ahead empty:
// neither the Enter the cancel stuffed nor a macro queued while the output ran reaches
// the answer or the caller's screen. Below that, queued keys are typed as usual.
TEST_F(CommandInput, CancelledOutputEmptiesTypeAhead) {
    remote();
    struct Case {
        const char* what;
        std::int16_t line_count;
        std::string queued;
        std::string result;
        std::string echo;
    } cases[] = {
        {"the stuffed Enter", 2000, "\r", "ok", "ok"},
        {"a macro after the Enter", 2000, "\rHELLO\r", "ok", "ok"},
        {"just above 1000", 1001, "HELLO\r", "ok", "ok"},
        {"no cancel", 1000, "ab", "abok", "abok"},
    };
    for (const auto& c : cases) {
        door.line_count = c.line_count;
        door.type_ahead = c.queued;
        line.clear();
        line.send("ok\r");
        Str255 buffer;
        simple_input(buffer, 10);
        EXPECT_EQ(buffer.str(), c.result) << c.what;
        EXPECT_EQ(door.line_count, 1) << c.what;
        EXPECT_TRUE(door.type_ahead.empty()) << c.what;
        EXPECT_EQ(caller_after_drain(), c.echo) << c.what;
    }
}

// Ctrl-K while the answer is typed ends that input; the prompt is shown again. (The
// first keys come as type-ahead, the second answer from the caller's line.)
TEST_F(CommandInput, PromptRepeatsAfterCtrlK) {
    remote();
    door.type_ahead = "ab\x0B";
    line.send("yes\r");
    prompt_command("Name?", "");
    EXPECT_EQ(door.command_line.str(), "YES");
    const std::string& got = caller_after_drain();
    EXPECT_TRUE(got.ends_with("Name? yes\r\n")) << got;
}

// A prompt keeps 80 characters of what the caller sees: colour codes are not counted,
// so a question in several colours keeps its end, and after Ctrl-K it is asked again
// whole.
TEST_F(CommandInput, PromptCutCountsWhatTheCallerSees) {
    remote();
    const std::string magenta = "\x1B[1;35m", white = "\x1B[1;37m";
    const std::string question = magenta + "Enter the Department # you wish to visit, or [" +
                                 white + "Q" + magenta + "]uit " + white + " \xAF ";
    ASSERT_GT(question.size(), 80u);
    struct Case {
        const char* what;
        std::string prompt, shown;
    } cases[] = {
        {"coloured question", question, question},
        {"plain, too long", std::string(85, 'x'), std::string(80, 'x')},
        {"coloured, too long", magenta + std::string(90, 'y'), magenta + std::string(80, 'y')},
    };
    for (const auto& c : cases) {
        door.ansi_graphics = false;  // the test's own codes only
        line.clear();
        line.send("1\r");
        prompt_command(c.prompt, "");
        EXPECT_EQ(caller_after_drain(), c.shown + " 1\r\n") << c.what;
    }
    line.clear();
    door.type_ahead = "ab\x0B";
    line.send("2\r");
    prompt_command(question, "");
    EXPECT_EQ(door.command_line.str(), "2");
    // The cancel dropped what was queued; the question came again whole.
    const std::string& got = caller_after_drain();
    EXPECT_TRUE(got.ends_with("\r\n" + question + " 2\r\n")) << got;
}

TEST_F(CommandInput, Words) {
    struct Case {
        std::string text, word, rest;
    } cases[] = {
        {"12;A", "12", "A"},
        {"  HELP  ME", "HELP", " ME"},
        {",", "", ""},
        {";;", "", ";"},
        {"", "", ""},
        {"ONE,TWO THREE", "ONE", "TWO THREE"},
        {std::string(200, 'W'), std::string(128, 'W'), ""},
        {"\x01\x02X\x03Y", "X", "Y"},
    };
    for (const auto& c : cases) {
        Str255 text(c.text);
        EXPECT_EQ(take_word(text).str(), c.word) << c.text;
        EXPECT_EQ(text.str(), c.rest) << c.text;
    }
    door.command_line = "5 2;Q";
    std::string words;
    for (int i = 0; i < 4; ++i) {
        next_word();
        words += door.current_word.str() + "|";
    }
    EXPECT_EQ(words, "5|2|Q||");
}

TEST_F(CommandInput, PromptAndNone) {
    remote();
    door.ansi_graphics = true;
    door.last_colour_code = "none";
    local_keys("x\r");
    prompt_or_none("Item:", "(Q)uit, ");
    EXPECT_EQ(door.command_line.str(), "X");
    EXPECT_EQ(caller_after_drain(), "\x1B[1;33mItem: \x1B[1;32m(Q)uit, (Enter)=none? \x1B[0mx\r\n");
}

std::size_t bells(const std::string& bytes) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\a'));
}

// Holds the clock at a second of waiting (re-set while the wait runs) until done()
// holds; false on time-out. The clock is moved from this helper thread while the door
// reads it.
template <typename Done>
bool hold_clock(iotest::ClockDriver& clock, iotest::CallerLine& line, int second, Done done) {
    std::int64_t end = iotest::now_ms() + 15000;
    while (!done()) {
        if (iotest::now_ms() > end) return false;
        clock.jump(second + 0.5);
        line.pump(50);
    }
    return true;
}

// The idle beeps fall at 55, 58, 62, 90, 115, 118 and 122 seconds of waiting.
TEST_F(CommandInput, IdleBeeps) {
    remote();
    iotest::ClockDriver clock;
    const std::vector<int> beeps{55, 58, 62, 90, 115, 118, 122};
    bool all_heard = true;
    std::uint8_t key = 0;
    {
        iotest::Helper caller([&] {
            all_heard = clock.wait_for_door();
            std::size_t heard = 0;
            for (int s = 1; s <= 125; ++s) {
                if (std::find(beeps.begin(), beeps.end(), s) == beeps.end()) {
                    clock.jump(s + 0.5);
                    line.pump(5);
                    continue;
                }
                ++heard;
                all_heard =
                    hold_clock(clock, line, s, [&] { return bells(line.got()) >= heard; }) &&
                    all_heard;
            }
            line.send("k");
        });
        key = get_key();
    }
    EXPECT_TRUE(all_heard);
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(bells(line.settle()), 7u);
    EXPECT_FALSE(door.exit_pending);
}

// Holds the clock at a moment of waiting until the door has woken to it and gone back
// to sleep twice (or the time-out's message came); false when it did not within 15 s.
bool door_waited_at(iotest::ClockDriver& clock, iotest::CallerLine& line, double seconds) {
    const int from = iotest::idle_waits();
    std::int64_t end = iotest::now_ms() + 15000;
    while (iotest::idle_waits() < from + 2 && line.got().find("Expired") == std::string::npos) {
        if (iotest::now_ms() > end) return false;
        clock.jump(seconds);
        line.pump(20);
    }
    return true;
}

// The keyboard time-out of N minutes ends the wait at its second by the door's clock:
// not half a second before, by half a second after. The clock is held at each moment,
// so only the door's reading of it can end the wait, never the real time passing.
class KeyboardTimeOut : public IoTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeyboardTimeOut, ExpiresAtItsSecond) {
    const int minutes = GetParam();
    const int second = minutes * 60;
    remote();
    door.host_cfg.keyboard_timeout = minutes;
    iotest::ClockDriver clock;
    bool idle = false, waited_before = false, early = true, expired = false;
    std::uint8_t key = 0;
    {
        iotest::Helper driver([&] {
            idle = clock.wait_for_door();
            waited_before = door_waited_at(clock, line, second - 0.5);
            early = line.got().find("Expired") != std::string::npos;
            expired = hold_clock(clock, line, second,
                                 [&] { return line.got().find("Expired!") != std::string::npos; });
            if (!expired) line.send("x");  // ends the wait the time-out did not
        });
        key = get_key();
    }
    ASSERT_TRUE(idle) << "the door never went idle";
    EXPECT_TRUE(waited_before) << "the door did not wait on at " << second - 0.5 << " s";
    EXPECT_FALSE(early) << "expired before " << second << " s";
    EXPECT_TRUE(expired) << "not expired at " << second + 0.5 << " s";
    EXPECT_EQ(key, key_call_ending);
    ASSERT_TRUE(door.exit_pending);
    EXPECT_NE(line.settle().find("\r\nKeyboard Time Expired!\r\n"), std::string::npos);
    // Once the call is ending every wait returns at once.
    EXPECT_EQ(get_key(), key_call_ending);
}

INSTANTIATE_TEST_SUITE_P(Minutes, KeyboardTimeOut, ::testing::Values(1, 3, 10));

TEST_F(CommandInput, CarrierLossEndsTheInput) {
    remote();
    line.send("ab");
    Str255 buffer;
    {
        iotest::Helper caller([&] {
            line.wait_for("ab");
            line.hang_up();
        });
        simple_input(buffer, 20);
    }
    EXPECT_EQ(buffer.str(), "\xE3");
    EXPECT_TRUE(door.exit_pending);
}

// Any bytes from the caller: the editor returns, and what it kept follows its rules.
// (No CR inside the burst, and no XOFF, whose resume byte is dropped; the burst stays
// below the ring's size so the closing CR is never lost.)
TEST_F(CommandInput, BadInputKeepsToTheEditorRules) {
    remote();
    std::mt19937 random(4711);
    for (int round = 0; round < 3; ++round) {
        std::string burst;
        while (burst.size() < 2500) {
            auto b = static_cast<char>(random() & 0xFF);
            if (b != '\r' && b != 19) burst.push_back(b);
        }
        line.send(burst + "\r\r\r");
        Str255 buffer;
        simple_input(buffer, 60);
        EXPECT_LE(buffer.size(), 60u);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            std::uint8_t c = buffer.code(i);
            bool allowed =
                (c >= 32 && c <= 127) || (c >= 169 && c <= 223) || (c >= 247 && c <= 250);
            EXPECT_TRUE(allowed) << "code " << int(c);
        }
        EXPECT_FALSE(door.exit_pending);
        line.settle(50);
        while (char_ready()) (void)read_char();  // the spare line ends
        door.type_ahead.clear();
    }
}

TEST_F(CommandInput, AutomaticDisconnectWarning) {
    remote();
    set_int16(door.pcb_sys.raw, pcbsys::time_allowed, 3);  // 3 minutes left at 10:00
    struct Case {
        char mode;
        bool new_value;
        bool warned;
    } cases[] = {{'-', true, true}, {'-', false, false}, {'S', true, false}};
    for (const auto& c : cases) {
        door.caller_mode = c.mode;
        if (c.new_value) door.last_warned_minutes = 99;
        line.clear();
        line.send("\r");
        Str255 buffer;
        simple_input(buffer, 5);
        bool warned = caller_after_drain().find("Warning: Automatic disconnect in (3) minutes!") !=
                      std::string::npos;
        EXPECT_EQ(warned, c.warned) << c.mode;
    }
}

}  // namespace
