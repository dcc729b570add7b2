// The questions are declared once, in the table below, in the order they are asked; the
// dialogue walks the table and each kind of question has one small step. The defaults
// come from the store's existing file when there is one, else from the table.
#include "setup/setup_dialogue.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "setup/console.h"
#include "setup/field_editor.h"

#ifndef QUORSETUP_UTILITY_DIR
// The fallback of default_utility_dir, used when no such directory is found relative to the
// running program. A build can define its own value.
#define QUORSETUP_UTILITY_DIR "/usr/local/libexec/quorval"
#endif

namespace setup {

namespace {

// Selects the step collect_answers runs for a table row. A new kind needs a case in that switch.
enum class Ask {
    file_name,
    text,
    driver,
    reserved,
    address_count,
    address_lines,
    cards,
    department_count,
    department_name,
    department_location,
};

// Where a question's default comes from in the existing file's values.
enum class From { none, bbs_name, first_name, last_name, heading1, heading2, heading3 };

// One row of the table. The members without an initialiser come first, in the order the rows fill
// them, so inserting one in between shifts the values of each row.
struct Question {
    Ask ask;
    const char* prompt;  // asked at row 23
    int width;
    const char* default_value;
    From from;
    int low, high;      // integer questions
    const char* label;  // shown with the accepted value in the summary
    // For questions asked several times this is the first row, and the step adds its own offset to
    // it.
    int summary_row;
    int summary_width;
    int max_length = 0;  // longer than width: the field scrolls (0: width)
};

// Serves both as the prompt and as the summary label of the location question.
constexpr const char* location_prompt = "Location of files (Example: D:\\DEPT) ";
// PATH_MAX counts the terminating null byte, hence one less.
constexpr int path_limit = PATH_MAX - 1;  // the longest path the system takes

// Every field ends within the 80 columns: prompt, value, fill and one blank. The two
// fields that name a file or directory scroll, so a path of this system is typed and
// kept whole, up to the system's path limit: the file name field shows 30 characters,
// the location field 40 (a DOS location's length, which is what makes room for its
// example text); the department count takes two digits,
// as many as the door's 26 departments need.
constexpr Question questions[] = {
    {Ask::file_name, "Enter name of configuration file ", 30, "QUORVAL.CNF", From::none, 0, 0,
     "Enter name of configuration file ", 2, 30, path_limit},
    {Ask::driver, "Enter your choice 1-3 ", 1, "1", From::none, 1, 3, "Driver selected : ", 3, 15},
    {Ask::text, "Enter your BBS Name ", 40, "The Quorval Store BBS", From::bbs_name, 0, 0,
     "BBS name  ", 4, 40},
    {Ask::text, "Sysop's First Name  ", 20, "John", From::first_name, 0, 0, "Sysop's First Name  ",
     5, 20},
    {Ask::text, "Sysop's Last Name  ", 30, "Doe", From::last_name, 0, 0, "Sysop's Last Name  ", 6,
     30},
    {Ask::reserved, "", 0, "", From::none, 0, 0, "", 0, 0},
    {Ask::text, "1st Line of heading  ", 55, "Shop from home, day or night!", From::heading1, 0, 0,
     "1st Line of Heading  ", 8, 55},
    {Ask::text, "2nd Line of heading  ", 55, "The Quorval Store BBS, Springfield", From::heading2,
     0, 0, "2nd Line of Heading  ", 9, 55},
    {Ask::text, "3rd Line of heading  ", 55, "Voice (555) 555-0100   Data (555) 555-0199",
     From::heading3, 0, 0, "3rd line of heading  ", 10, 55},
    {Ask::address_count, "Number of address lines ", 1, "3", From::none, 1, 6,
     "Number of Address lines  ", 11, 6},
    {Ask::address_lines, "Address Line ", 55, "", From::none, 0, 0, "Address Line  ", 12, 55},
    {Ask::cards, "Enter your choices (AVMDS or N ", 5, "", From::none, 0, 0,
     "Choice of Credit Cards ", 12, 5},
    {Ask::department_count, "How many departments ", 2, "3", From::none, 1, 26, "", 0, 0},
    {Ask::department_name, "Department Name ", 55, "", From::none, 0, 0, "Department Name ", 2, 55},
    {Ask::department_location, location_prompt, 40, "", From::none, 0, 0, location_prompt, 3, 40,
     path_limit},
};

// The numbers shown here must agree with the driver question's range of 1 to 3 and with what
// driver_name makes of them.
constexpr const char* driver_list[] = {
    "Choices of Drivers:   1 - Interrupt",
    "                      2 - Bios    ",
    "                      3 - Hardware",
};
constexpr const char* card_list[] = {
    "Choice of Credit cards ",
    "A - American express, V - Visa, M- MasterCharge, D - Diners & S - Discover",
    "Or N for NONE",
};

constexpr int entry_row = 23;
// The three list rows, 19 to 21, end above the entry row.
constexpr int list_row = 19;
constexpr int message_row = 15;             // why an existing file was not read (two rows)
// The tenth department takes rows 20 and 21, the last ones before the entry area.
constexpr int departments_per_screen = 10;  // summary rows 2 to 21, a name and a location each

void clear_row(int row) {
    goto_xy(1, row);
    clear_to_eol();
}

// The row below is cleared as well, because the field editor lets a field too wide for its row run
// on into the next.
void clear_entry_rows() {
    clear_row(entry_row);
    clear_row(entry_row + 1);
}

// Taking the array by reference with its size makes a list of any other length a compile error, so
// the fixed loop here and the one in clear_list stay right.
void show_list(const char* const (&lines)[3]) {
    text_colour(colour_cyan);
    for (int i = 0; i < 3; ++i) {
        goto_xy(1, list_row + i);
        write_text(lines[i]);
    }
}

void clear_list() {
    for (int i = 0; i < 3; ++i) clear_row(list_row + i);
}

// A message of up to two rows, cut at their end.
void show_message(int row, const std::string& text, int colour) {
    text_colour(colour);
    for (int i = 0; i < 2; ++i) {
        // The second pass starts one full screen width into the text, and a text that fits on one
        // row ends the loop there.
        const std::size_t from = static_cast<std::size_t>(i) * screen_cols;
        if (from >= text.size()) break;
        goto_xy(1, row + i);
        // The last cell is left alone: writing it would scroll the screen's bottom row.
        write_text(std::string_view(text).substr(from, screen_cols - (row + i == screen_rows)));
    }
}

// The key that ended the edit is dropped, so Escape or an arrow key accepts the value just as
// Enter does. The default arrives as a copy and is edited in place.
std::string ask_text(const Question& q, std::string value) {
    int key = 0;
    text_colour(colour_light_green);
    edit_text_field(1, 1, entry_row, q.prompt, value, q.width, key, q.max_length);
    clear_entry_rows();
    return value;
}

// A refused entry that was ended with a function key comes back as the value passed in, without a
// further range check. The default should therefore already lie from low to high.
int ask_int(const Question& q, int value) {
    int key = 0;
    text_colour(colour_light_green);
    edit_int_field(1, 1, entry_row, q.prompt, value, q.width, q.low, q.high, key);
    clear_entry_rows();
    return value;
}

// Mode 0 draws the field without waiting for a key. A value longer than summary_width is shown by
// its first characters, while the stored answer keeps its full length.
void show_summary(const Question& q, std::string value, int row) {
    int key = 0;
    text_colour(colour_cyan);
    edit_text_field(0, 1, row, q.label, value, q.summary_width, key);
    clear_entry_rows();
}

// 3 becomes "03", and 12 stays "12".
std::string two_digits(int n) {
    std::string text = std::to_string(n);
    if (n >= 0 && n < 10) text.insert(text.begin(), '0');
    return text;
}

// The answers offered when Enter is pressed: the existing file's, else the table's.
struct Defaults {
    // While this is false the members below use the table or an empty string and do not touch
    // file, which is null until ask_file_name has run.
    bool from_file = false;
    const ExistingConfig* file = nullptr;

    std::string text(const Question& q) const {
        if (!from_file) return q.default_value;
        switch (q.from) {
            case From::bbs_name:
                return file->text(1);
            case From::first_name:
                return file->text(2);
            case From::last_name:
                return file->text(3);
            case From::heading1:
                return file->text(5);
            case From::heading2:
                return file->text(6);
            case From::heading3:
                return file->text(7);
            case From::none:
                break;
        }
        return q.default_value;
    }
    int driver(const Question& q) const {
        // The file holds a driver's name, which has to be turned back into the number the question
        // asks for.
        return from_file ? driver_choice_of(file->text(0)) : std::atoi(q.default_value);
    }
    // The dialogue asks for 1 to 6 address lines; a file with none offers one.
    int address_count(const Question& q) const {
        // The clamp keeps the offered count within what the question accepts, so 0 is offered as 1
        // and 9 as 6.
        return from_file ? std::clamp(file->address_count, q.low, q.high)
                         : std::atoi(q.default_value);
    }
    std::string address_line(int k) const {
        // The sysop may ask for more lines than the file has, and those beyond it start empty: a
        // file with 2 lines and an answer of 4 leaves the last two blank. The least of one matches
        // the count address_count offers.
        if (!from_file || k >= std::max(file->address_count, 1)) return "";
        return file->text(file->address_line(k));
    }
    std::string cards() const { return from_file ? file->text(file->card_line()) : ""; }
    int department_count(const Question& q) const {
        return from_file ? file->department_count : std::atoi(q.default_value);
    }
    std::string department_name(int j) const {
        // Departments added beyond the file's count start with an empty name, and likewise an
        // empty location below.
        if (!from_file || j >= file->department_count) return "";
        return file->text(file->department_name_line(j));
    }
    std::string department_location(int j) const {
        if (!from_file || j >= file->department_count) return "";
        return file->text(file->department_location_line(j));
    }
};

// Counts answered earlier that later steps need: how many address lines and departments to ask
// for, and how far down the card summary moves.
struct Progress {
    int address_lines = 0;
    int departments = 0;
};

// Asks, stores and shows one answer. The store step appends, so the order of calls decides the
// entry number an answer gets.
void ask_text_question(SetupLines& answers, const Question& q, const std::string& default_value,
                       int row) {
    const std::string value = ask_text(q, default_value);
    // The questions that scroll, the file name and the location, pass on their own length limit.
    // The others pass 0.
    add_setup_line(answers, value, q.max_length > 0 ? q.max_length : 0);
    show_summary(q, value, row);
}

// The first answer names the file; an existing one the door can read gives the defaults
// of every later question.
void ask_file_name(SetupLines& answers, const Question& q, Dialogue& dialogue, Defaults& defaults) {
    // This has to be the first question, as the name is read back below as entry 1.
    ask_text_question(answers, q, dialogue.file_name_default, q.summary_row);
    // Emptied first because setup_main prints whatever is left here once the screen is closed.
    dialogue.read_message.clear();
    const ReadResult result =
        read_existing_config(setup_entry(answers, 1), dialogue.existing, dialogue.read_message);
    defaults.from_file = result == ReadResult::read;
    // Points into dialogue, which must outlive defaults. In collect_answers the caller owns the
    // one and the other is local.
    defaults.file = &dialogue.existing;
    // Results other than read and refused also lead to the table's defaults, but without a message
    // on the screen.
    if (result == ReadResult::refused)
        show_message(message_row, dialogue.read_message + " - the built-in defaults are offered.",
                     colour_light_red);
}

void ask_driver(SetupLines& answers, const Question& q, const Defaults& defaults) {
    show_list(driver_list);
    const int choice = ask_int(q, defaults.driver(q));
    clear_list();
    // The answer is stored and shown as the driver's name, not as the number typed.
    const std::string name = driver_name(choice);
    add_setup_line(answers, name);
    show_summary(q, name, q.summary_row);
    // The message about a refused file stays up until this question, the next after the file name,
    // is answered. Its rows 15 and 16 are then needed by address lines and the card summary.
    clear_row(message_row);
    clear_row(message_row + 1);
}

void ask_address_count(SetupLines& answers, const Question& q, Progress& p,
                       const Defaults& defaults) {
    p.address_lines = ask_int(q, defaults.address_count(q));
    add_setup_line(answers, two_digits(p.address_lines));
    int key = 0;
    // A copy, because the field editor takes its value by reference. The summary shows the plain
    // number, while the stored line has two digits.
    int shown = p.address_lines;
    text_colour(colour_cyan);
    edit_int_field(0, 1, q.summary_row, q.label, shown, q.summary_width, q.low, q.high, key);
    clear_entry_rows();
}

void ask_cards(SetupLines& answers, const Question& q, const Progress& p,
               const Defaults& defaults) {
    show_list(card_list);
    // What card_answer returns is stored and shown, rather than the raw typing.
    const std::string value = card_answer(ask_text(q, defaults.cards()));
    clear_list();
    add_setup_line(answers, value);
    // The address lines start at the same row 12, so the cards go below them: row 15 after 3
    // lines, and row 18 after 6, just above the list.
    show_summary(q, value, q.summary_row + p.address_lines);
}

void ask_department_count(SetupLines& answers, const Question& q, Progress& p,
                          const Defaults& defaults) {
    // Wipes the summary of the earlier answers. The second clearing below leaves an empty screen
    // for the departments.
    clear_screen();
    p.departments = ask_int(q, defaults.department_count(q));
    add_setup_line(answers, two_digits(p.departments));
    clear_screen();
}

// Names and locations at summary rows 2, 3, 4, ...; a screen holds ten departments, and
// the eleventh starts a fresh one.
void ask_departments(SetupLines& answers, const Question& name_q, const Question& location_q,
                     const Progress& p, const Defaults& defaults) {
    for (int j = 0; j < p.departments; ++j) {
        const int slot = j % departments_per_screen;
        // At the eleventh department, j = 10, slot is 0 again and rows 2 to 21 are cleared for the
        // next ten.
        if (j > 0 && slot == 0)
            for (int r = name_q.summary_row; r < list_row + 3; ++r) clear_row(r);
        // The name must be added before the location, because missing_department_dirs reads them
        // back as such pairs. The fifth department, slot 4, is shown on rows 10 and 11.
        ask_text_question(answers, name_q, defaults.department_name(j),
                          name_q.summary_row + 2 * slot);
        ask_text_question(answers, location_q, defaults.department_location(j),
                          location_q.summary_row + 2 * slot);
    }
}

}  // namespace

void collect_answers(SetupLines& answers, Dialogue& dialogue) {
    // Answers are appended, so leftovers from an earlier run would shift each entry number.
    clear_setup_lines(answers);
    text_colour(colour_light_green);
    clear_screen();
    Progress p;
    Defaults defaults;
    constexpr int count = static_cast<int>(std::size(questions));
    // The table's order is also the order of the stored lines. Moving or adding a question changes
    // the numbers that missing_department_dirs and ask_file_name look up.
    for (int i = 0; i < count; ++i) {
        const Question& q = questions[i];
        switch (q.ask) {
            case Ask::file_name:
                ask_file_name(answers, q, dialogue, defaults);
                break;
            case Ask::text:
                ask_text_question(answers, q, defaults.text(q), q.summary_row);
                break;
            case Ask::driver:
                ask_driver(answers, q, defaults);
                break;
            case Ask::reserved:
                // Nothing is asked, but the empty line takes entry 6 and keeps the headings at 7
                // to 9 and the address count at 10.
                add_setup_line(answers, "");
                break;
            case Ask::address_count:
                ask_address_count(answers, q, p, defaults);
                break;
            case Ask::address_lines:
                // Rows 12 to 17 at most, since the count is from 1 to 6.
                for (int k = 0; k < p.address_lines; ++k)
                    ask_text_question(answers, q, defaults.address_line(k), q.summary_row + k);
                break;
            case Ask::cards:
                ask_cards(answers, q, p, defaults);
                break;
            case Ask::department_count:
                ask_department_count(answers, q, p, defaults);
                break;
            case Ask::department_name:
                // Relies on the location question standing directly after the name question in the
                // table.
                ask_departments(answers, q, questions[i + 1], p, defaults);
                break;
            case Ask::department_location:
                break;  // asked with its name
        }
    }
}

// For callers that need just the answers. What was read from the existing file is dropped with the
// local Dialogue.
void collect_answers(SetupLines& answers) {
    Dialogue dialogue;
    collect_answers(answers, dialogue);
}

// Asks on the open text screen and creates nothing. The caller makes the chosen directories after
// the configuration file is written.
std::vector<DepartmentDir> offer_department_dirs(const SetupLines& answers,
                                                 std::vector<std::string>& notes) {
    std::vector<DepartmentDir> wanted;
    for (DepartmentDir& dir : missing_department_dirs(answers, notes)) {
        const std::string name = dir.name.empty() ? "" : " (" + dir.name + ")";
        show_message(list_row + 1,
                     "Department " + std::to_string(dir.number) + name + ": " + dir.location +
                         " does not exist.",
                     colour_yellow);
        // The remaining members are zero, so the field takes a single character and does not
        // scroll. The offered answer is the "Y" passed to ask_text, not the one in this row.
        Question q{Ask::text, "Create it with skeleton display files (Y/N)? ", 1, "Y"};
        const std::string answer = ask_text(q, "Y");
        clear_row(list_row + 1);
        clear_row(list_row + 2);
        // Enter alone accepts the offered Y. An emptied field or any other character means no.
        if (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) wanted.push_back(dir);
    }
    return wanted;
}

std::string default_utility_dir() {
    char exe[PATH_MAX];
    // readlink adds no terminating null, so the length it returns is what bounds the string below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<std::size_t>(n));
        dir.erase(dir.rfind('/'));
        // A program at /opt/bin/quorsetup gives /opt/bin/../libexec/quorval, which realpath turns
        // into /opt/libexec/quorval. It is used just when that directory exists.
        const std::string installed = dir + "/../libexec/quorval";
        struct stat st;
        char resolved[PATH_MAX];
        if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            realpath(installed.c_str(), resolved) != nullptr)
            return resolved;
    }
    return QUORSETUP_UTILITY_DIR;
}

// Returns 1 when the dialogue could not start, 2 when the configuration file or a department
// directory could not be made, and 0 otherwise.
int setup_main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "Usage: quorsetup [CONFIG_FILE]   (default QUORVAL.CNF)\n");
        return 1;
    }
    Dialogue dialogue;
    if (argc == 2) dialogue.file_name_default = argv[1];
    std::string message;
    if (!console_open(message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    collect_answers(setup_lines, dialogue);
    std::vector<std::string> notes;
    // Must come before console_close, since it still asks questions. Its notes are kept and
    // printed at the end.
    const std::vector<DepartmentDir> to_create = offer_department_dirs(setup_lines, notes);
    // Closed before the first printf, so that the messages below go to the normal terminal and not
    // onto the text screen.
    console_close();

    const std::string& file_name = setup_lines.lines[1];
    if (!dialogue.read_message.empty())
        std::printf("quorsetup: %s; the built-in defaults were offered.\n",
                    dialogue.read_message.c_str());
    const std::string bytes =
        config_file_bytes(setup_lines, default_utility_dir(), dialogue.existing);
    std::string error;
    // The configuration file comes first: when it cannot be written, the program ends before any
    // department directory is made.
    if (!write_config_file(file_name, bytes, error)) {
        std::fprintf(stderr, "quorsetup: %s; nothing was written.\n", error.c_str());
        return 2;
    }
    // The bytes just written are parsed again to get the line count for the message. The result
    // and any message of that parse are ignored.
    ExistingConfig written;
    (void)parse_existing_config(bytes, file_name, written, message);
    std::printf("quorsetup: wrote %s (%zu lines).\n", file_name.c_str(), written.lines.size());
    int status = 0;
    for (const DepartmentDir& dir : to_create) {
        std::string report;
        // A failure is reported and changes the exit status, but the remaining departments are
        // still tried.
        if (!create_department_dir(dir, report)) status = 2;
        std::printf("quorsetup: department %d: %s.\n", dir.number, report.c_str());
    }
    for (const std::string& note : notes) std::printf("quorsetup: %s\n", note.c_str());
    return status;
}

}  // namespace setup
