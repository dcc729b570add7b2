// The field editor's key rules, driven through the console's key queue.
#include "setup/field_editor.h"

#include <gtest/gtest.h>
#include <ncurses.h>

#include <ostream>
#include <string>
#include <vector>

#include "setup/console.h"

namespace setup {
namespace {

// Screen rows count from 1, while console.cells counts from 0, so row 23 is cells[22] in the tests
// below.
constexpr int kRow = 23;

struct TextCase {
    const char* name;
    // The value the field holds when editing starts; `value` below is what it must hold
    // afterwards.
    std::string start;
    int width;
    std::vector<int> keys;
    std::string value;
    // The key reported as ending the edit. It can differ from the key pressed: Left at the start
    // reports Up, and Right past the last character reports Down.
    int exit_key;
    int beeps;
};

// GoogleTest finds this through the argument's namespace and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextFieldRules : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFieldRules, EditsAsTheKeysSay) {
    const TextCase& c = GetParam();
    console_reset_for_test(c.keys);
    std::string value = c.start;
    // Starts at a value no case expects, so an editor that returned without setting the key would
    // be noticed.
    int exit_key = -1;
    edit_text_field(1, 1, kRow, "Name ", value, c.width, exit_key);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(exit_key, c.exit_key);
    EXPECT_EQ(console.beeps, c.beeps);
    // Compares the keys taken with the keys queued, which catches a field that ends too early and
    // one that reads on after its last key.
    EXPECT_EQ(console.next_queued, c.keys.size()) << "every key is read, none more";
}

// The first key decides how typing works. A character typed at once empties the field ("abc", x
// gives "x"), while a cursor key first keeps the text, and later characters replace the one under
// the cursor ("abc", Right, x gives "axc"). Ins opens a space to type into: "abc", Right, Ins
// gives "a bc", and x then makes it "axbc".
const TextCase text_cases[] = {
    {"EnterKeepsDefault", "abc", 5, {key_enter}, "abc", key_enter, 0},
    {"FirstCharacterReplaces", "abc", 5, {'x', key_enter}, "x", key_enter, 0},
    {"EndFirstKeepsForEditing", "abc", 5, {key_end, 'x', key_enter}, "abcx", key_enter, 0},
    {"LaterCharacterReplacesUnderCursor",
     "abc",
     5,
     {key_right, 'x', key_enter},
     "axc",
     key_enter,
     0},
    {"HomeThenTypeReplacesFirst",
     "abc",
     5,
     {key_end, key_home, 'x', key_enter},
     "xbc",
     key_enter,
     0},
    {"TypingIntoEmpty", "", 5, {'a', 'b', key_enter}, "ab", key_enter, 0},
    {"FullWidthBeeps", "abcde", 5, {key_end, 'x', key_enter}, "abcde", key_enter, 1},
    {"BackspaceRemovesBefore", "abc", 5, {key_end, key_backspace, key_enter}, "ab", key_enter, 0},
    {"BackspaceAtStartBeeps", "abc", 5, {key_backspace, key_enter}, "abc", key_enter, 1},
    {"DelRemovesUnderCursor", "abc", 5, {key_delete, key_enter}, "bc", key_enter, 0},
    {"DelAtEndDoesNothing", "abc", 5, {key_end, key_delete, key_enter}, "abc", key_enter, 0},
    {"InsOpensASpace", "abc", 5, {key_right, key_insert, 'x', key_enter}, "axbc", key_enter, 0},
    {"InsAtEndDoesNothing", "abc", 5, {key_end, key_insert, key_enter}, "abc", key_enter, 0},
    {"InsInFullFieldBeeps", "abcde", 5, {key_insert, key_enter}, "abcde", key_enter, 1},
    {"LeftAtStartEndsAsUp", "abc", 5, {key_left}, "abc", key_up, 0},
    {"LeftMovesBack", "abc", 5, {key_end, key_left, 'x', key_enter}, "abx", key_enter, 0},
    {"RightAfterLastEndsAsDown", "ab", 5, {key_right, key_right, key_right}, "ab", key_down, 0},
    {"UnknownKeysBeep", "abc", 5, {key_unknown, 9, 1, key_enter}, "abc", key_enter, 3},
    {"Escape", "abc", 5, {key_end, 'd', key_escape}, "abcd", key_escape, 0},
    {"F1", "abc", 5, {key_f1}, "abc", key_f1, 0},
    {"F10", "abc", 5, {key_f10}, "abc", key_f10, 0},
    {"PageUp", "abc", 5, {key_page_up}, "abc", key_page_up, 0},
    {"PageDown", "abc", 5, {key_page_down}, "abc", key_page_down, 0},
    {"Up", "abc", 5, {key_up}, "abc", key_up, 0},
    {"Down", "abc", 5, {key_down}, "abc", key_down, 0},
    {"CtrlC", "abc", 5, {key_ctrl_c}, "abc", key_ctrl_c, 0},
    {"CtrlE", "abc", 5, {key_ctrl_e}, "abc", key_ctrl_e, 0},
};

// The case name becomes part of the test name, so it must be unique in its table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Keys, TextFieldRules, ::testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntCase {
    const char* name;
    int start, width, low, high;
    // A refused number beeps and puts the old value back, and Enter then keeps the field open.
    // Such cases therefore need a second Enter to leave.
    std::vector<int> keys;
    int value;
    int exit_key;
    int beeps;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.name;
}

class IntFieldRules : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntFieldRules, AcceptsOnlyWholeNumbersInRange) {
    const IntCase& c = GetParam();
    console_reset_for_test(c.keys);
    int value = c.start;
    int exit_key = -1;
    // The value is changed only by a number that is accepted, so after a refusal it still holds
    // the start value.
    edit_int_field(1, 1, kRow, "Count ", value, c.width, c.low, c.high, exit_key);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(exit_key, c.exit_key);
    EXPECT_EQ(console.beeps, c.beeps);
    EXPECT_EQ(console.next_queued, c.keys.size());
}

// Refusal comes at two points. A letter beeps as it is typed and leaves the 3 in place; "1-" is
// taken character by character and beeps once at Enter. A function key leaves the field even when
// the number is refused: 9 in a field for 1 to 6 beeps, and the call ends with the old 3 and that
// key.
const IntCase int_cases[] = {
    {"EnterKeeps", 3, 1, 1, 6, {key_enter}, 3, key_enter, 0},
    {"NewValue", 3, 1, 1, 6, {'5', key_enter}, 5, key_enter, 0},
    {"BelowRangeBeepsAndKeepsOld", 3, 1, 1, 6, {'0', key_enter, key_enter}, 3, key_enter, 1},
    {"AboveRangeBeepsAndKeepsOld", 3, 1, 1, 6, {'7', key_enter, key_enter}, 3, key_enter, 1},
    {"RetryAfterRefusal", 3, 1, 1, 6, {'7', key_enter, '2', key_enter}, 2, key_enter, 1},
    {"LettersAreNotTaken", 3, 1, 1, 6, {'a', key_enter}, 3, key_enter, 1},
    {"EmptyIsRefused", 3, 1, 1, 6, {key_delete, key_enter, key_enter}, 3, key_enter, 1},
    {"FunctionKeyEndsRefusalWithOld", 3, 1, 1, 6, {'9', key_f1 + 2}, 3, key_f1 + 2, 1},
    {"Negative", 0, 2, -5, 20, {'-', '3', key_enter}, -3, key_enter, 0},
    {"MisplacedMinusRefused", 4, 2, -5, 20, {'1', '-', key_enter, key_enter}, 4, key_enter, 1},
    {"EscapeAcceptsCurrentText", 3, 1, 1, 6, {'4', key_escape}, 4, key_escape, 0},
};

INSTANTIATE_TEST_SUITE_P(Keys, IntFieldRules, ::testing::ValuesIn(int_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Global because the hook is a function without arguments. Each test that uses it must clear it
// first, or it would count rows from the test before.
std::vector<std::string> rows_seen;
void remember_row_23() {
    // Called before the key is read, so entry i shows the row after i keys have been handled.
    rows_seen.push_back(screen_row(23));
}

// What the field looks like: shown (mode 0), while edited, and once accepted.
TEST(FieldLook, ShownEditedAndAccepted) {
    // No keys are queued, as mode 0 only draws the field.
    console_reset_for_test({});
    // The field takes its colours from the one in force: the value is drawn in it, the prompt and
    // fill in its low counterpart, here green for light green.
    text_colour(colour_light_green);
    std::string value = "ab";
    int key = 0;
    edit_text_field(0, 1, 23, "Name ", value, 4, key);
    EXPECT_EQ(screen_row(23), "Name ab__");
    EXPECT_EQ(console.cells[22][0].attr, colour_green);        // prompt: low
    EXPECT_EQ(console.cells[22][5].attr, colour_light_green);  // value: high
    EXPECT_EQ(console.cells[22][7].attr, colour_green);        // fill: low

    console_reset_for_test({'x', key_enter});
    rows_seen.clear();
    // Set after the reset and before the edit, so that the wait for the very first key is recorded
    // too.
    console.on_key_wait = remember_row_23;
    text_colour(colour_light_green);
    value = "ab";
    edit_text_field(1, 1, 23, "Name ", value, 4, key);
    ASSERT_EQ(rows_seen.size(), 2u);
    EXPECT_EQ(rows_seen[0], "Name ab\xB0\xB0");     // edit look: block fill
    EXPECT_EQ(rows_seen[1], "Name x\xB0\xB0\xB0");  // first key emptied the field
    EXPECT_EQ(screen_row(23), "Name x___");         // accepted look
    EXPECT_EQ(console.cells[22][5].attr, colour_light_green);
    EXPECT_EQ(console.cells[22][6].attr, colour_green);
}

TEST(FieldLook, RefusedNumberShowsTheOldValueAgain) {
    console_reset_for_test({'9', key_enter, key_enter});
    rows_seen.clear();
    console.on_key_wait = remember_row_23;
    int n = 5, key = 0;
    edit_int_field(1, 1, 23, "N ", n, 3, 1, 6, key);
    // Three waits: with the old 5 shown, after the 9, and after the Enter that was refused.
    ASSERT_EQ(rows_seen.size(), 3u);
    EXPECT_EQ(rows_seen[2], "N 5\xB0\xB0");  // after the beep: old value, editing again
    EXPECT_EQ(screen_row(23), "N 5__");
    EXPECT_EQ(console.beeps, 1);
}

TEST(FieldLook, WideFieldRunsIntoNextRow) {
    console_reset_for_test({key_end, 'z', key_enter});
    std::string value(50, 'v');
    int key = 0;
    edit_text_field(1, 1, 23, std::string(37, 'p'), value, 55, key);
    EXPECT_EQ(value, std::string(50, 'v') + "z");
    // The 37 characters of the prompt leave 43 columns of the 80 in this row. The other 12 of the
    // 55 columns are in the next row: seven v, the z and four fill characters.
    EXPECT_EQ(screen_row(23), std::string(37, 'p') + std::string(43, 'v'));
    EXPECT_EQ(screen_row(24), std::string(7, 'v') + "z____");
}

// A value longer than its field scrolls: the cursor's character is always in view, the
// whole value is kept up to its limit, and the accepted field shows its start.
TEST(FieldLook, LongValueScrollsInsideTheField) {
    std::vector<int> keys;
    const std::string typed = "/srv/bbs/node1/departments/books/";  // 33 characters
    for (char c : typed) keys.push_back(c);
    keys.insert(keys.end(), {key_home, key_end, key_backspace, key_enter});
    console_reset_for_test(keys);
    rows_seen.clear();
    console.on_key_wait = remember_row_23;
    text_colour(colour_light_green);
    std::string value = "old";
    int key = 0;
    // The last argument is the limit on the value's length, apart from the width of 10 columns on
    // the screen.
    edit_text_field(1, 1, 23, "Loc ", value, 10, key, 100);
    // Backspace took the final slash, so 32 of the 33 characters remain.
    EXPECT_EQ(value, typed.substr(0, 32));
    EXPECT_EQ(key, key_enter);
    EXPECT_EQ(console.beeps, 0);
    ASSERT_EQ(rows_seen.size(), keys.size());
    // Ten typed fill the field; the eleventh moves it on by one.
    EXPECT_EQ(rows_seen[10], "Loc " + typed.substr(1, 9) + "\xB0");
    // With the cursor behind the last character, one column is kept for it, so nine characters
    // show. The view therefore starts at 33 - 9 = 24.
    EXPECT_EQ(rows_seen[typed.size()], "Loc " + typed.substr(24, 9) + "\xB0");
    EXPECT_EQ(rows_seen[typed.size() + 1], "Loc " + typed.substr(0, 10));  // Home
    // Backspace at the end takes the last character; the view stays where it was.
    EXPECT_EQ(rows_seen[typed.size() + 3], "Loc " + typed.substr(24, 8) + "\xB0\xB0");
    EXPECT_EQ(screen_row(23), "Loc " + typed.substr(0, 10));  // accepted: from its start
}

TEST(FieldLook, ScrollingFieldStopsAtItsLimit) {
    // One key more than the limit of 12: the first 12 scroll through the 5 columns without a beep,
    // and the thirteenth is refused with one.
    std::vector<int> keys(13, 'q');
    keys.push_back(key_enter);
    console_reset_for_test(keys);
    std::string value;
    int key = 0;
    edit_text_field(1, 1, 23, "Loc ", value, 5, key, 12);
    EXPECT_EQ(value, std::string(12, 'q'));
    EXPECT_EQ(console.beeps, 1);
}

TEST(WholeNumber, Parsing) {
    // The whole text has to be a number: a plus sign, a space or a minus at the end refuses it, as
    // does a value too large for an int. Leading zeros are allowed and do not mean octal, so "007"
    // is 7.
    struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0},   {"12", true, 12}, {"-4", true, -4}, {"", false, 0},
                 {"-", false, 0},  {"1-", false, 0}, {"+1", false, 0}, {"99999999999", false, 0},
                 {" 1", false, 0}, {"007", true, 7}};
    for (const auto& c : cases) {
        int n = 0;
        EXPECT_EQ(parse_whole_number(c.text, n), c.ok) << c.text;
        // The number is compared only where parsing succeeds; what a failed call leaves in n is
        // not fixed here.
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.text;
        }
    }
}

// What the terminal sends, as the PC key codes the editor works with.
TEST(KeyReader, TerminalKeysBecomePcKeys) {
    // Some terminals send Find and Select for Home and End, so both pairs share a code. Keys the
    // editor has no use for, such as F11 or the mouse, become key_unknown, which a field answers
    // with a beep.
    const std::pair<int, int> curses_keys[] = {
        {KEY_F(1), 201},          {KEY_F(10), 210},         {KEY_HOME, 213},  {KEY_UP, 214},
        {KEY_PPAGE, 215},         {KEY_LEFT, 217},          {KEY_RIGHT, 219}, {KEY_END, 221},
        {KEY_DOWN, 222},          {KEY_NPAGE, 223},         {KEY_IC, 224},    {KEY_DC, 225},
        {KEY_BACKSPACE, 8},       {KEY_ENTER, 13},          {KEY_FIND, 213},  {KEY_SELECT, 221},
        {KEY_F(11), key_unknown}, {KEY_MOUSE, key_unknown},
    };
    for (const auto& [curses, pc] : curses_keys)
        EXPECT_EQ(pc_key_of_curses_key(curses), pc) << curses;
    // CR and LF both mean Enter, and 127 and 8 both mean Backspace, since terminals differ in
    // which they send. Characters beyond ASCII become key_unknown. The code is unsigned and wider
    // than a char so that values such as 0x2591 fit.
    const std::pair<unsigned, int> characters[] = {
        {'\r', 13},
        {'\n', 13},
        {127, 8},
        {8, 8},
        {27, 27},
        {3, 3},
        {5, 5},
        {'a', 'a'},
        {'~', '~'},
        {0xE9, key_unknown},
        {0x2591, key_unknown},
    };
    for (const auto& [ch, pc] : characters) EXPECT_EQ(pc_key_of_character(ch), pc) << ch;
}

}  // namespace
}  // namespace setup
