// The whole dialogue in process, with keys from the console's queue.
#include "setup/setup_dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/console.h"

namespace setup {
namespace {

// Queues whole answers as key codes, runs collect_answers in process and compares the answers it
// stores and the rows it draws with the expected ones. The two helpers build a key queue from text
// and special keys, and console_reset_for_test loads it, so that call must come before
// collect_answers. Stored answers are numbered from 1, and the later numbers shift with the counts
// given for address lines and departments. Two tests also hook console.on_key_wait, which lets
// them read the screen while a question is still open.
std::vector<int> typed(const std::string& text, std::vector<int> keys = {}) {
    std::vector<int> out(text.begin(), text.end());
    out.insert(out.end(), keys.begin(), keys.end());
    return out;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Dialogue, EnterEverywhereCollectsTheDefaults) {
    console_reset_for_test({});  // an empty queue answers Enter to everything
    SetupLines a;
    collect_answers(a);
    // The defaults are three address lines and three departments: entries 11 to 13 are the
    // addresses, 14 the cards, 15 the department count, then a name and a location for each
    // department, so 15 + 3 * 2 = 21.
    ASSERT_EQ(a.line_index, 21);
    EXPECT_EQ(a.lines[1], "QUORVAL.CNF");
    EXPECT_EQ(a.lines[2], "Interrupt");
    EXPECT_FALSE(a.lines[3].empty());
    EXPECT_EQ(a.lines[6], "");
    EXPECT_EQ(a.lines[10], "03");
    for (int i : {11, 12, 13, 14, 16, 17, 18, 19, 20, 21}) EXPECT_EQ(a.lines[i], "") << i;
    EXPECT_EQ(a.lines[15], "03");
    EXPECT_EQ(console.beeps, 0);
}

// A refused count costs one beep and is asked for again: 7 and 0 beep, then 2 is stored as 02. Two
// address lines and two departments give 10 + 2 + 1 + 1 + 2 * 2 = 18 entries. Escape after City
// and F1 after Tools end the field with the typed text kept, as Enter does.
TEST(Dialogue, TypedAnswersWithRefusedCounts) {
    const int enter = key_enter;
    console_reset_for_test(concat({
        typed("SHOP.CNF", {enter}), typed("3", {enter}),    // Hardware
        typed("Board", {enter}),    {key_end, 'y', enter},  // John -> Johny: End keeps the default
        typed("Roe", {enter}),      typed("H1", {enter}),         typed("H2", {enter}),
        typed("H3", {enter}),       typed("7", {enter}),          typed("0", {enter}),
        typed("2", {enter}),  // 7, 0 refused
        typed("Street", {enter}),   typed("City", {key_escape}),  typed("av", {enter}),
        typed("2", {enter}),        typed("Books", {enter}),      typed("B:\\BOOKS", {enter}),
        typed("Tools", {key_f1}),   typed("/srv/tools", {enter}),
    }));
    SetupLines a;
    collect_answers(a);
    // A key left over would mean that the dialogue asked fewer questions than the script answers.
    EXPECT_EQ(console.next_queued, console.queued_keys.size());
    EXPECT_EQ(console.beeps, 2);
    const std::vector<std::string> expected = {
        "SHOP.CNF", "Hardware", "Board", "Johny",     "Roe",    "",
        "H1",       "H2",       "H3",    "02",        "Street", "City",
        "AV",       "02",       "Books", "B:\\BOOKS", "Tools",  "/srv/tools"};
    ASSERT_EQ(a.line_index, static_cast<int>(expected.size()));
    // Entries start at 1 and expected at 0, hence i + 1. The empty sixth one is the reserved
    // entry, which takes no keys.
    for (int i = 0; i < a.line_index; ++i) EXPECT_EQ(a.lines[i + 1], expected[i]) << i + 1;
    // The department summary: names and locations on rows 2, 3, 4, 5.
    EXPECT_EQ(screen_row(2).substr(0, 21), "Department Name Books");
    EXPECT_EQ(screen_row(5).substr(0, 47), "Location of files (Example: D:\\DEPT) /srv/tools");
    EXPECT_EQ(screen_row(23), "");
    EXPECT_EQ(screen_row(24), "");
}

TEST(Dialogue, CardChoiceN) {
    // A lone n in either case becomes NUL; when letters follow it, as in nv, the answer is just
    // put in capitals.
    struct {
        const char* typed;
        const char* stored;
    } cases[] = {{"n", "NUL"}, {"N", "NUL"}, {"nv", "NV"}, {"mvads", "MVADS"}};
    for (const auto& c : cases) {
        // Enter through the questions before the card question (1..9 and 3 addresses).
        std::vector<int> keys(12, key_enter);
        // Twelve Enters get here because the reserved entry is not asked: 8 answers, the address
        // count and 3 addresses. Once the queue is empty, Enter answers the department questions.
        const auto card = typed(c.typed, {key_enter});
        keys.insert(keys.end(), card.begin(), card.end());
        console_reset_for_test(keys);
        SetupLines a;
        collect_answers(a);
        EXPECT_EQ(a.lines[14], c.stored) << c.typed;
    }
}

TEST(Dialogue, SummaryShowsEachAnswerWithItsLabel) {
    console_reset_for_test(std::vector<int>(14, key_enter));
    std::vector<std::string> at_card_question;
    // Static, so that the lambda below can reach it without a capture.
    static std::vector<std::string>* rows = nullptr;
    rows = &at_card_question;
    console.on_key_wait = [] {
        // Twelve keys taken means that the card question is open and waiting for its first key.
        if (console.next_queued == 12)
            for (int r = 1; r <= 25; ++r) rows->push_back(screen_row(r));
    };
    SetupLines a;
    collect_answers(a);
    // Exactly 25 rows shows that the hook caught this moment once.
    ASSERT_EQ(at_card_question.size(), 25u);
    const auto& r = at_card_question;
    // Screen rows count from 1 and the vector from 0, so r[1] is row 2 and r[22] is the question
    // on row 23.
    EXPECT_EQ(r[1], "Enter name of configuration file QUORVAL.CNF___________________");
    EXPECT_EQ(r[2], "Driver selected : Interrupt______");
    EXPECT_EQ(r[6], "") << "the reserved entry is not shown";
    EXPECT_EQ(r[10], "Number of Address lines  3_____");
    EXPECT_EQ(r[13], "Address Line  " + std::string(55, '_'));
    EXPECT_EQ(r[14], "") << "the card summary comes after the answer";
    EXPECT_EQ(r[18], "Choice of Credit cards");
    EXPECT_EQ(r[20], "Or N for NONE");
    EXPECT_EQ(r[22], "Enter your choices (AVMDS or N \xB0\xB0\xB0\xB0\xB0");
}

// No field runs past column 80: at every question, prompt, value, fill and the closing
// blank stay on row 23, and row 24 stays empty, even with full-width values.
TEST(Dialogue, EveryFieldEndsWithinTheRow) {
    std::vector<int> keys;
    // With three address lines and three departments there are 20 questions, 21 entries less the
    // reserved one, so 22 rounds leave a margin.
    for (int i = 0; i < 22; ++i) {
        keys.insert(keys.end(), 60, 'w');  // more than any field takes; the rest beep
        keys.push_back(key_enter);
    }
    console_reset_for_test(keys);
    static std::vector<std::string>* rows = nullptr;
    std::vector<std::string> seen;
    rows = &seen;
    console.on_key_wait = [] {
        rows->push_back(screen_row(24));
        rows->push_back(screen_row(23).size() <= 80 ? "" : "row 23 too long");
    };
    SetupLines a;
    collect_answers(a);
    // Each key wait adds two entries, so more than 40 proves that the hook ran at over 20 waits
    // and the loop below does not pass on an empty list.
    ASSERT_GT(seen.size(), 40u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], "") << i;
    // The location field scrolls: all 60 characters typed are kept, as the door keeps them.
    EXPECT_EQ(a.lines[a.line_index], std::string(60, 'w'));
}

}  // namespace
}  // namespace setup
