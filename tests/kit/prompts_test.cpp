// Prompts, paging and display files: the yes/no question, the pause, the "More:"
// answers with the caller's page length, the disconnect warning, the delay prompt, and
// display files (variants, CR/LF/Ctrl-Z rules, 128-byte pieces, paging, clear screen).
#include "doorkit/io/prompts.h"

#include <unistd.h>

#include <functional>

#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/sysop/status_line.h"
#include "tests/kit/io_test_env.h"

namespace {

using iotest::IoTest;

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Prompts : public IoTest {
  protected:
    void page_length(int n) {
        door.user_rec.raw[users::page_length] = static_cast<std::uint8_t>(n);
    }
};

TEST_F(Prompts, AskYesNo) {
    remote();
    struct Case {
        bool default_yes;
        std::string keys;
        std::string word;
        std::size_t asked;
    } cases[] = {
        {false, "\r", "N", 1},
        {true, "\r", "Y", 1},
        {false, "maybe\ryes please\r", "YES", 2},
        {true, "q\r", "Q", 1},
        {false, "n;more\r", "N", 1},
    };
    for (const auto& c : cases) {
        line.clear();
        local_keys(c.keys);
        ask_yes_no("Continue", c.default_yes);
        EXPECT_EQ(door.current_word.str(), c.word) << c.keys;
        const std::string& got = caller_after_drain();
        EXPECT_EQ(count_of(got, c.default_yes ? "Continue (Enter)=yes? " : "Continue (Enter)=no? "),
                  c.asked)
            << c.keys;
    }
}

TEST_F(Prompts, PressEnterLeavesNoWords) {
    remote();
    door.line_count = 9;
    local_keys("left over\r");
    press_enter();
    next_word();
    EXPECT_EQ(door.current_word.str(), "");
    EXPECT_EQ(door.line_count, 1);
    // The prompt and the answer are wiped over their width (26 + 0 + 12 + 9 characters).
    EXPECT_EQ(caller_after_drain(),
              "\r\nPress (Enter) to continue: left over\r" + std::string(47, ' ') + "\r");
}

// The pause is neither printed nor logged; the flags come back afterwards.
TEST_F(Prompts, PauseSuspendsTheDebugLog) {
    door.debug_log_name = "DEBUG.OUT";
    open_debug_log();
    local_keys("\r");
    display("before ");
    press_enter();
    display("after");
    EXPECT_TRUE(door.debug_log_open);
    close_debug_log();
    EXPECT_EQ(dir.read("DEBUG.OUT"), "before \r\nafter");
}

TEST_F(Prompts, MoreAnswers) {
    remote();
    page_length(23);
    struct Case {
        std::string keys;
        bool stop;
        std::int16_t line_count;
        std::size_t asked;
    } cases[] = {
        {"\r", false, 1, 1},
        {"y\r", false, 1, 1},
        {"n\r", true, 2000, 1},
        {"ns\r", false, -30000, 1},
        {"x\r\r", false, 1, 2},
        {"f\r\r\r", false, 1, 2},  // F: the flag question (answered with Enter), then again
    };
    for (const auto& c : cases) {
        line.clear();
        door.line_count = 24;
        door.command_line = "TYPED AHEAD";
        door.current_word = "WORD";
        local_keys(c.keys);
        EXPECT_EQ(check_more(), c.stop) << c.keys;
        EXPECT_EQ(door.line_count, c.line_count) << c.keys;
        EXPECT_EQ(door.command_line.str(), "TYPED AHEAD") << c.keys;
        EXPECT_EQ(door.current_word.str(), "WORD") << c.keys;
        EXPECT_EQ(count_of(caller_after_drain(), "More: (Enter) or (Y)es, (N)o, (NS)non-stop? "),
                  c.asked)
            << c.keys;
    }
}

TEST_F(Prompts, WhenMoreAsks) {
    remote();
    struct Case {
        int page;
        std::int16_t count;
        bool non_stop;
        bool exit_pending;
        bool asks;
        bool stop;
    } cases[] = {
        {23, 23, false, false, false, false},     {23, 24, false, false, true, false},
        {10, 500, false, false, false, false},    {0, 500, false, false, false, false},
        {23, 24, true, false, false, false},      {23, 2000, false, false, false, true},
        {23, -30000, false, false, false, false}, {23, 5, false, true, false, true},
    };
    for (const auto& c : cases) {
        page_length(c.page);
        door.line_count = c.count;
        door.non_stop = c.non_stop;
        door.exit_pending = c.exit_pending;
        line.clear();
        if (c.asks) local_keys("\r");
        EXPECT_EQ(check_more(), c.stop) << c.page << " " << c.count;
        EXPECT_EQ(caller_after_drain().find("More:") != std::string::npos, c.asks)
            << c.page << " " << c.count;
    }
}

TEST_F(Prompts, DisconnectWarning) {
    remote();
    door.ansi_graphics = true;
    struct Case {
        std::int16_t minutes;
        std::string ending;
    } cases[] = {{3, ") minutes!"}, {1, ") minute!"}, {2, ") minutes!"}, {0, ") minutes!"}};
    for (const auto& c : cases) {
        door.last_colour_code = "none";
        line.clear();
        warn_auto_disconnect(c.minutes);
        std::string m = std::to_string(c.minutes);
        EXPECT_EQ(caller_after_drain(),
                  "\x1B[1;31mWarning: Automatic disconnect in (\x1B[1;32m" + m + "\x1B[1;31m" +
                      c.ending.substr(0, c.ending.size() - 1) + c.ending.back() + "\r\n");
    }
}

TEST_F(Prompts, DelayPromptIsLocalAndEndsOnAKey) {
    remote();
    local_pair(13, 0x1C);
    std::int64_t start = iotest::now_ms();
    delay_prompt();
    EXPECT_LT(iotest::now_ms() - start, 10000);
    EXPECT_TRUE(local_key_waiting());  // left unread
    EXPECT_EQ(caller_after_drain(), "");
    EXPECT_NE(iotest::local_screen().find("(15 second delay) Press (Enter):"), std::string::npos);
}

class DisplayFiles : public Prompts {
  protected:
    std::string shown(std::string_view name, int mode = 1) {
        line.clear();
        display_file(name, mode);
        return caller_after_drain();
    }
};

TEST_F(DisplayFiles, Variants) {
    remote();
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool graphics;
        const char* language;
        std::string shows;
    } cases[] = {
        {"plain", {"DEPT.SCR"}, false, "", "DEPT.SCR"},
        {"graphics variant", {"DEPT.SCR", "DEPT.SCRG"}, true, "", "DEPT.SCRG"},
        {"no graphics: plain", {"DEPT.SCR", "DEPT.SCRG"}, false, "", "DEPT.SCR"},
        {"graphics wanted, none there", {"DEPT.SCR"}, true, "", "DEPT.SCR"},
        {"graphics before language",
         {"DEPT.SCR", "DEPT.SCR.FR", "DEPT.SCRG"},
         true,
         ".FR",
         "DEPT.SCRG"},
        {"graphics language",
         {"DEPT.SCR", "DEPT.SCRG.FR", "DEPT.SCRG"},
         true,
         ".FR",
         "DEPT.SCRG.FR"},
        {"plain language", {"DEPT.SCR", "DEPT.SCR.FR"}, false, ".FR", "DEPT.SCR.FR"},
        {"missing", {}, false, "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string sub = "v" + std::to_string(++n) + "/";
        dir.mkdir(sub);
        for (const auto& f : c.files) dir.write(sub + f, f + "\r\n");
        door.ansi_graphics = c.graphics;
        door.language_ext = c.language;
        std::string expected =
            c.shows.empty() ? "" : std::string(c.graphics ? "\x1B[0m" : "") + c.shows + "\r\n";
        door.last_colour_code = "none";
        EXPECT_EQ(shown(sub + "DEPT.SCR"), expected) << c.what;
    }
}

TEST_F(DisplayFiles, ByteRules) {
    remote();
    std::string long_line(300, 'L');
    struct Case {
        const char* what;
        std::string bytes;
        int mode;
        std::string shows;
    } cases[] = {
        {"CR LF lines", "one\r\ntwo\r\n", 1, "one\r\ntwo\r\n"},
        {"LF alone is dropped", "a\nb\r", 1, "ab\r\n"},
        {"Ctrl-Z ends the text", "shown\r\nhalf\x1Anever\r\n", 1, "shown\r\nhalf"},
        {"no final line end", "tail", 1, "tail"},
        {"long lines in pieces", long_line + "\r\n", 1, long_line + "\r\n"},
        {"mode 2 semicolon", ";comment\r\n;;x\r\n", 2, " comment\r\n ;x\r\n"},
        {"mode 1 keeps the semicolon", ";x\r\n", 1, ";x\r\n"},
        {"CP437 art", "\xC9\xCD\xBB\r\n", 1, "\xC9\xCD\xBB\r\n"},
    };
    for (const auto& c : cases) {
        dir.write("F.TXT", c.bytes);
        door.line_count = 1;
        EXPECT_EQ(shown("F.TXT", c.mode), c.shows) << c.what;
    }
}

TEST_F(DisplayFiles, MacrosAreReplaced) {
    remote();
    door.first_name = "JOHN";
    dir.write("M.TXT", "Hi $FIRST$!\r\n");
    EXPECT_EQ(shown("M.TXT"), "Hi JOHN!\r\n");
}

// Every colour code in a file is sent, even the same one twice in a row.
TEST_F(DisplayFiles, ColoursFromTheFileAreAllSent) {
    remote();
    door.ansi_graphics = true;
    dir.write("C.TXT", "\x1B[1;33mA\r\n");
    door.last_colour_code = "none";
    std::string first = shown("C.TXT");
    EXPECT_EQ(first, "\x1B[0m\x1B[1;33mA\r\n");
    EXPECT_EQ(shown("C.TXT"), first);
}

TEST_F(DisplayFiles, Paging) {
    remote();
    page_length(11);
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
    dir.write("LONG.TXT", text);
    struct Case {
        std::string keys;
        std::string last_shown;
        std::string not_shown;
        std::size_t asked;
    } cases[] = {
        {"n\r", "line 11\r\n", "line 12", 1},
        {"\r\r", "line 30\r\n", "", 2},
        {"ns\r", "line 30\r\n", "", 1},
    };
    for (const auto& c : cases) {
        door.line_count = 1;
        local_keys(c.keys);
        std::string got = shown("LONG.TXT");
        EXPECT_NE(got.find(c.last_shown), std::string::npos) << c.keys;
        if (!c.not_shown.empty()) {
            EXPECT_EQ(got.find(c.not_shown), std::string::npos) << c.keys;
        }
        EXPECT_EQ(count_of(got, "More:"), c.asked) << c.keys;
    }
    // After an N, nothing more is shown until the next input.
    door.line_count = 1;
    local_keys("n\r");
    shown("LONG.TXT");
    EXPECT_EQ(shown("LONG.TXT"), "");
}

// Non-stop from the command line: a text longer than 2000 lines runs to its end. It is
// also longer than one read from the disk, so lines and the closing Ctrl-Z lie across
// the reads' boundaries.
TEST_F(DisplayFiles, NonStopRunsPastTwoThousandLines) {
    remote();
    door.non_stop = true;
    page_length(23);
    std::string text;
    for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + "\r\n";
    text += std::string(300, 'L');
    ASSERT_GT(text.size(), 16384u + 300u);
    dir.write("HUGE.TXT", text + "\x1Anever");
    door.line_count = 1;
    line.clear();
    {
        // More than the pty holds: the caller reads while the text goes out.
        iotest::Helper caller([&] { line.wait_for(std::string(300, 'L')); });
        display_file("HUGE.TXT", 1);
        drain_output();
    }
    EXPECT_EQ(line.settle(), text);
    door.line_count = 2000;  // a real cancel still stops it
    EXPECT_TRUE(check_more());
}

TEST_F(DisplayFiles, ClearScreenRestartsThePage) {
    remote();
    door.status_line_shown = true;
    set_window_bottom(23);
    door.line_count = 9;
    dir.write("CLS.TXT", "\x1B[2Jtitle\r\nnext\r\n");
    EXPECT_EQ(shown("CLS.TXT"), "\x1B[2Jtitle\r\nnext\r\n");
    EXPECT_EQ(door.line_count, 2);
    // The status line is drawn again at the end of the file.
    EXPECT_TRUE(door.status_line_shown);
    door.status_line_shown = false;
    door.line_count = 9;
    dir.write("RST.TXT", "\x1B[uback\r\n");
    shown("RST.TXT");
    EXPECT_EQ(door.line_count, 1);
}

// A display file with everything a sysop puts in one: a clear-screen line, colours,
// macros, a tab, a bell, a line longer than 255 and lines that wrap on the local screen,
// long runs of plain lines, and a Ctrl-Z before the end of the file.
std::string mixed_display_text() {
    std::string t = "\x1B[2J\x1B[1;33mWelcome $FIRST$ to the store\r\n";
    t += "Tab\there and a bell\a\r\n";
    t += std::string(300, 'W') + "\r\n";
    for (int block = 0; block < 6; ++block) {
        t += "\x1B[1;3" + std::to_string(block % 7 + 1) + "mColour block " + std::to_string(block) +
             " for $FIRST$\r\n";
        for (int i = 0; i < 60; ++i) {
            std::string line = "plain " + std::to_string(block) + "." + std::to_string(i) + " ";
            line.resize(i % 9 == 0 ? 85 : 70, static_cast<char>('a' + i % 26));
            t += line + "\r\n";
        }
    }
    t += "\x1B[0mlast line\r\n\x1Anever shown\r\n";
    return t;
}

// What the caller must receive for it: the reset colour, then the text up to the
// Ctrl-Z with LF dropped, CR sent as CR LF and the macro replaced.
std::string mixed_display_expected(const std::string& text) {
    std::string out = "\x1B[0m";
    for (char c : text.substr(0, text.find('\x1A'))) {
        if (c == '\n') continue;
        out += c == '\r' ? std::string("\r\n") : std::string(1, c);
    }
    for (std::size_t at; (at = out.find("$FIRST$")) != std::string::npos;)
        out.replace(at, 7, "JOHN");
    return out;
}

std::uint64_t local_screen_hash() {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (int r = 0; r < video::kRows; ++r)
        for (int c = 0; c < video::kColumns; ++c) {
            mix(video::cell_at(r, c).ch);
            mix(video::cell_at(r, c).attr);
        }
    mix(static_cast<std::uint8_t>(video::cursor_row()));
    mix(static_cast<std::uint8_t>(video::cursor_column()));
    return h;
}

// The caller's bytes are exactly the file's, and the local screen ends exactly as the
// line-by-line display has always drawn it, with and without the status rows, through
// either driver.
TEST_F(DisplayFiles, MixedTextReachesBothScreensUnchanged) {
    // The screen the line-by-line display drew (cells, attributes and cursor).
    constexpr std::uint64_t kMixedScreen = 0x995287902e100693ull;
    struct Case {
        bool bios;
        bool status_line;
    } cases[] = {{false, false}, {false, true}, {true, true}};
    std::string text = mixed_display_text();
    dir.write("MIXED.TXT", text);
    door.first_name = "JOHN";
    door.ansi_graphics = true;
    door.non_stop = true;
    for (const auto& c : cases) {
        if (port_open) close_port();
        remote(c.bios);
        video::reset_screen();
        full_window();
        attribute_normal();
        door.status_line_shown = false;
        if (c.status_line) show_status_line(StatusView::normal);
        door.last_colour_code = "none";
        door.line_count = 1;
        line.clear();
        {
            iotest::Helper caller([&] { line.wait_for("last line\r\n"); });
            display_file("MIXED.TXT", 1);
            drain_output();
        }
        EXPECT_EQ(line.settle(), mixed_display_expected(text)) << c.bios << c.status_line;
        EXPECT_EQ(local_screen_hash(), kMixedScreen) << c.bios << c.status_line << "\n"
                                                     << iotest::local_screen();
    }
}

// A long text shown non-stop while the caller, or the clock, does something: each of the
// checks between lines still acts within one block of the text, and a caller who stops
// taking output (XOFF, or not reading at all) holds the display only until the keyboard
// time-out or the time limit ends the call.
class OutputChecks : public DisplayFiles {
  protected:
    std::string text;
    void SetUp() override {
        DisplayFiles::SetUp();
        for (int i = 0; text.size() < (1u << 20); ++i)
            text += "line " + std::to_string(i) + " " + std::string(70, 'x') + "\r\n";
        dir.write("BIG.TXT", text);
        door.non_stop = true;
        door.caller_mode = '-';
        door.host_cfg.keyboard_timeout = 0;
    }
    // Shows BIG.TXT while caller_side plays the caller; what the caller received.
    std::string show_while(const std::function<void()>& caller_side) {
        line.clear();
        door.line_count = 1;
        {
            iotest::Helper caller(caller_side);
            display_file("BIG.TXT", 1);
        }
        line.settle();
        return line.got();
    }
    // The clock moves on by step seconds every 100 ms, ten times, so that a wait that
    // started at any of those moments sees at least one step pass.
    static void move_clock(iotest::ClockDriver& clock, double step) {
        for (int i = 1; i <= 10; ++i) {
            ::poll(nullptr, 0, 100);
            clock.jump(0.5 + step * i);
        }
    }
};

TEST_F(OutputChecks, CtrlKFromTheCallerStopsTheText) {
    remote();
    std::string got = show_while([&] {
        line.wait_for("line 1 ");
        line.send("\x0b");
        line.settle(300);  // the caller goes on reading what is already on its way
    });
    EXPECT_EQ(door.line_count, 2000);
    EXPECT_EQ(door.type_ahead.view(), "\r");
    EXPECT_LT(got.size(), text.size() / 2);
}

// A caller who sends Ctrl-K and then reads nothing more (the line stays full): the
// display still ends at once, not at the keyboard time-out behind text made before it.
TEST_F(OutputChecks, CtrlKFromACallerWhoThenStopsReading) {
    remote();
    door.host_cfg.keyboard_timeout = 1;
    door.exit_pending = false;
    line.clear();
    door.line_count = 1;
    {
        iotest::Helper caller([&] {
            line.wait_for("line 1 ");
            line.send("\x0b");
        });
        display_file("BIG.TXT", 1);
    }
    EXPECT_EQ(door.line_count, 2000);
    EXPECT_FALSE(door.exit_pending);
}

TEST_F(OutputChecks, TimeLimitStopsTheText) {
    remote();
    iotest::ClockDriver clock;
    std::string got = show_while([&] {
        // A slow reader: the text takes long enough for the clock to pass the limit.
        line.wait_for("line 1 ");
        clock.jump(61 * 60);
        for (int i = 0; i < 50; ++i) line.pump(10);
    });
    EXPECT_TRUE(door.exit_pending);
    EXPECT_NE(got.find("Time Limit Exceeded!"), std::string::npos);
    EXPECT_LT(got.size(), text.size());
}

TEST_F(OutputChecks, HangUpStopsTheText) {
    remote();
    show_while([&] {
        line.wait_for("line 1 ");
        line.hang_up();
    });
    EXPECT_TRUE(door.exit_pending);
}

// XOFF never followed by another byte, and a caller who reads nothing, through both
// drivers (the BIOS driver has no pause character; its sends just wait for the line).
TEST_F(OutputChecks, CallerWhoStopsTakingOutputIsDroppedAtTheKeyboardTimeOut) {
    struct Case {
        const char* what;
        bool bios;
        bool xoff;
    } cases[] = {
        {"XOFF", false, true},
        {"not reading", false, false},
        {"not reading, BIOS driver", true, false},
    };
    for (const auto& c : cases) {
        if (port_open) close_port();
        remote(c.bios);
        door.exit_pending = false;
        door.host_cfg.keyboard_timeout = 1;
        iotest::ClockDriver clock;
        show_while([&] {
            if (c.xoff) {
                line.wait_for("line 1 ");
                line.send("\x13");
            }
            move_clock(clock, 61);
        });
        EXPECT_TRUE(door.exit_pending) << c.what;
        // The time-out's own message waits behind the held output, for a caller who
        // takes output again (the BIOS driver gives up what the line cannot take).
        if (!c.bios) {
            line.send("\r");
            EXPECT_TRUE(line.wait_for("Keyboard Time Expired!")) << c.what;
        }
    }
}

TEST_F(OutputChecks, CallerWhoStopsTakingOutputIsDroppedAtTheTimeLimit) {
    remote();
    iotest::ClockDriver clock;
    show_while([&] {
        line.wait_for("line 1 ");
        line.send("\x13");
        move_clock(clock, 10 * 60);
    });
    EXPECT_TRUE(door.exit_pending);
}

// A display file that is a device with no line end at all (a sysop's mistake) is still
// stopped by the caller's Ctrl-K and by a hang-up; a display that goes on ends the test
// at its deadline.
TEST_F(OutputChecks, TextWithoutLineEndsStillStops) {
    ASSERT_EQ(::symlink("/dev/zero", dir.file("DEVICE.TXT").c_str()), 0);
    remote();
    line.clear();
    {
        qtest::Deadline deadline("the caller's Ctrl-K stops a file without line ends", 20);
        iotest::Helper caller([&] {
            line.wait_for(std::string(200, '\0'));
            line.send("\x0b");
            line.settle(300);  // the caller goes on reading what is already on its way
        });
        display_file("DEVICE.TXT", 1);
    }
    EXPECT_EQ(door.line_count, 2000);
    door.line_count = 1;
    {
        qtest::Deadline deadline("a hang-up stops a file without line ends", 20);
        iotest::Helper caller([&] {
            line.wait_for(std::string(200, '\0'));
            line.hang_up();
        });
        display_file("DEVICE.TXT", 1);
    }
    EXPECT_TRUE(door.exit_pending);
}

}  // namespace
