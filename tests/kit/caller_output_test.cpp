// Caller output: the colour cache, the exact bytes the caller receives, the local
// screen's line splitting, local keys taken during output, and the debug log copy.
#include "doorkit/io/caller_output.h"

#include <functional>

#include "doorkit/io/command_input.h"
#include "doorkit/util/heap_text.h"
#include "tests/kit/io_test_env.h"

namespace {

using iotest::IoTest;

class CallerOutput : public IoTest {};

TEST_F(CallerOutput, ColourCache) {
    using Getter = Str<20> (*)();
    struct Case {
        const char* what;
        bool graphics;
        std::vector<Getter> calls;
        std::vector<std::string> results;
    } cases[] = {
        {"no graphics: always empty", false, {colour_red, colour_red, colour_green}, {"", "", ""}},
        {"same colour twice", true, {colour_yellow, colour_yellow}, {"\x1B[1;33m", ""}},
        {"yellow green yellow",
         true,
         {colour_yellow, colour_green, colour_yellow},
         {"\x1B[1;33m", "\x1B[1;32m", "\x1B[1;33m"}},
        {"every getter",
         true,
         {colour_red, colour_green, colour_yellow, colour_magenta, colour_cyan, colour_white,
          colour_plain},
         {"\x1B[1;31m", "\x1B[1;32m", "\x1B[1;33m", "\x1B[1;35m", "\x1B[1;36m", "\x1B[1;37m",
          "\x1B[0m"}},
    };
    for (const auto& c : cases) {
        door.ansi_graphics = c.graphics;
        door.last_colour_code = "none";
        for (std::size_t i = 0; i < c.calls.size(); ++i)
            EXPECT_EQ(c.calls[i]().str(), c.results[i]) << c.what << " #" << i;
    }
    // Entry 0 still "0": reset_colour and colour_plain hand out the same code.
    door.ansi_graphics = true;
    door.last_colour_code = "none";
    reset_colour();
    EXPECT_EQ(colour_plain().str(), "");
}

TEST_F(CallerOutput, BytesToTheCaller) {
    remote();
    struct Case {
        const char* what;
        bool graphics;
        std::function<void()> action;
        std::string bytes;
    } cases[] = {
        {"cursor without graphics", false, [] { position_cursor(5, 3); }, "\x1B[3;5f"},
        {"cursor, two digits", true, [] { position_cursor(80, 24); }, "\x1B[24;80f"},
        {"clear screen", false, clear_screen, "\x1B[2J\x1B[H"},
        {"line end", false, [] { display_line("AB"); }, "AB\r\n"},
        {"spaces and beep", false,
         [] {
             display_spaces(3);
             beep();
         },
         "   \a"},
        {"erase without graphics", false, [] { erase_line(4); }, "\r    \r"},
        {"erase with graphics", true, [] { erase_line(4); }, "\r\x1B[K\x1B[0m"},
        {"coloured texts", true,
         [] {
             display_red("R");
             display_red("r");
             display_green("G");
         },
         "\x1B[1;31mR"
         "r"
         "\x1B[1;32mG"},
        {"plain text without graphics", false,
         [] {
             display_cyan("C");
             display_line((colour_white() + "W").view());
         },
         "CW\r\n"},
        {"empty text", false, [] { display(""); }, ""},
        {"CP437 bytes pass", false, [] { display("\xB0\xB1\xDB\xFF"); }, "\xB0\xB1\xDB\xFF"},
    };
    for (const auto& c : cases) {
        door.ansi_graphics = c.graphics;
        door.last_colour_code = "none";
        line.clear();
        c.action();
        EXPECT_EQ(caller_after_drain(), c.bytes) << c.what;
    }
}

TEST_F(CallerOutput, LineCountAndLocalConnection) {
    remote();
    door.line_count = 5;
    door.local_connection = true;
    display_line("hidden");
    door.local_connection = false;
    display_line("shown");
    EXPECT_EQ(caller_after_drain(), "shown\r\n");
    EXPECT_EQ(door.line_count, 7);
    EXPECT_NE(iotest::local_screen().find("hidden"), std::string::npos);
    // The cancelled count never wraps round into the non-stop range.
    door.line_count = 32767;
    newline();
    EXPECT_EQ(door.line_count, 32767);
}

// Near the bottom of the local screen a text that would cross column 80 is split for the
// local screen only: the caller receives it unchanged.
TEST_F(CallerOutput, SplitNearTheBottom) {
    remote();
    std::string text = "abcdefghijklmnopqrstuvwxyz0123";
    local_goto(70, 22);
    display(text);
    EXPECT_EQ(caller_after_drain(), text);
    EXPECT_EQ(iotest::local_row(22).substr(69), text.substr(0, 11));
    EXPECT_EQ(iotest::local_row(23), text.substr(11));
    EXPECT_EQ(local_column(), 20);
}

TEST_F(CallerOutput, LocalKeysDuringOutput) {
    struct Case {
        const char* what;
        std::vector<video::BiosKey> keys;
        std::string type_ahead;
        std::int16_t line_count;
    } cases[] = {
        {"keys wait in type-ahead", {{'a', 0x1E}, {'b', 0x30}}, "ab", 3},
        {"227 is dropped", {{227, 0}, {'c', 0x2E}}, "c", 3},
        {"Ctrl-K cancels", {{'x', 0x2D}, {11, 0x25}}, "\r", 2000},
    };
    for (const auto& c : cases) {
        door.type_ahead.clear();
        door.line_count = 3;
        for (auto k : c.keys) local_pair(k.ch, k.scan);
        for (std::size_t i = 0; i < c.keys.size(); ++i) display(i == 0 ? "" : "text");
        EXPECT_EQ(door.type_ahead.str(), c.type_ahead) << c.what;
        EXPECT_EQ(door.line_count, c.line_count) << c.what;
    }
    // A full type-ahead drops further keys.
    door.type_ahead = std::string(128, 'q');
    local_pair('z', 0x2C);
    display("x");
    EXPECT_EQ(door.type_ahead.str(), std::string(128, 'q'));
}

TEST_F(CallerOutput, CtrlKEmptiesTheCallersQueue) {
    remote();
    door.line_count = 4;
    local_pair(11, 0x25);
    display("after");
    EXPECT_EQ(door.line_count, 2000);
    EXPECT_EQ(door.type_ahead.str(), "\r");
    // What comes after the cancel reaches the caller.
    EXPECT_EQ(caller_after_drain(), "after");
}

TEST_F(CallerOutput, DebugLogCopy) {
    door.debug_log_name = "DEBUG.OUT";
    open_debug_log();
    ASSERT_TRUE(door.debug_log_open);
    display_line("Hello");
    display_typed("Ann ");  // typed text is copied as typed; a secret is masked
    door.secret_input = true;
    display_typed("4111 1111");
    door.secret_input = false;
    display("\b \b");
    close_debug_log();
    EXPECT_FALSE(door.debug_log_open);
    display("not logged");
    EXPECT_EQ(dir.read("DEBUG.OUT"), "Hello\r\nAnn **** ****\b \b");
    // Opening appends.
    open_debug_log();
    display("more");
    close_debug_log();
    EXPECT_EQ(dir.read("DEBUG.OUT"), "Hello\r\nAnn **** ****\b \bmore");
}

TEST_F(CallerOutput, PrinterEchoMasksTheSecretsTheCallerTyped) {
    setenv("DOOR_LPT1", dir.file("printer.txt").c_str(), 1);
    save_heap_text(door.host_cfg.printer_port, "1");
    door.print_echo = true;
    display_typed("Ann ");
    display("Card: ");
    door.secret_input = true;
    display_typed("4111 1111");
    door.secret_input = false;
    door.print_echo = false;
    unsetenv("DOOR_LPT1");
    free_heap_text(door.host_cfg.printer_port);
    EXPECT_EQ(dir.read("printer.txt"), "Ann Card: **** ****");
}

// A store that seals its orders hides a secret the caller typed from the local screen
// as from the debug log; the caller sees it as typed, and without sealing the local
// screen shows it too.
TEST_F(CallerOutput, SealingMasksTheSecretsOnTheLocalScreenOnly) {
    remote();
    for (bool sealing : {true, false}) {
        SCOPED_TRACE(sealing ? "sealed" : "not sealed");
        clear_screen();
        (void)caller_after_drain();
        door.local_secrets_masked = sealing;
        display("Card: ");
        door.secret_input = true;
        display_typed("4111-2222");
        door.secret_input = false;
        display(" ok");
        EXPECT_EQ(iotest::local_row(1), sealing ? "Card: ********* ok" : "Card: 4111-2222 ok");
        EXPECT_NE(caller_after_drain().find("Card: 4111-2222 ok"), std::string::npos);
    }
    door.local_secrets_masked = false;
}

TEST_F(CallerOutput, LocalMirror) {
    display_line("one");
    display("two");
    EXPECT_EQ(iotest::local_row(1), "one");
    EXPECT_EQ(iotest::local_row(2), "two");
    // The host's display switch off: nothing more reaches the local screen.
    door.pcb_sys.raw[pcbsys::display] = ' ';
    display("three");
    EXPECT_EQ(iotest::local_row(2), "two");
}

}  // namespace
