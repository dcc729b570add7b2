// The questions are declared once, in the table below, in the order they are asked; the
// dialogue walks the table and each kind of question has one small step.
#include "setup/setup_dialogue.h"

#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "setup/console.h"
#include "setup/field_editor.h"

#ifndef QUORSETUP_TOOLS_DIR
#define QUORSETUP_TOOLS_DIR "tools"
#endif

namespace setup {

namespace {

enum class Ask {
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

struct Question {
    Ask ask;
    const char* prompt;  // asked at row 23
    int width;
    const char* default_value;
    int low, high;      // integer questions
    const char* label;  // shown with the accepted value in the summary
    int summary_row;
    int summary_width;
};

constexpr const char* location_prompt = "Location of files (Example: D:\\DEPT) ";

constexpr Question questions[] = {
    {Ask::text, "Enter name of configuration file ", 30, "QUORVAL.CNF", 0, 0,
     "Enter name of configuration file ", 2, 30},
    {Ask::driver, "Enter your choice 1-3 ", 1, "1", 1, 3, "Driver selected : ", 3, 15},
    {Ask::text, "Enter your BBS Name ", 40, "The Quorval Store BBS", 0, 0, "BBS name  ", 4, 40},
    {Ask::text, "Sysop's First Name  ", 20, "John", 0, 0, "Sysop's First Name  ", 5, 20},
    {Ask::text, "Sysop's Last Name  ", 30, "Doe", 0, 0, "Sysop's Last Name  ", 6, 30},
    {Ask::reserved, "", 0, "", 0, 0, "", 0, 0},
    {Ask::text, "1st Line of heading  ", 55, "Shop from home, day or night!", 0, 0,
     "1st Line of Heading  ", 8, 55},
    {Ask::text, "2nd Line of heading  ", 55, "The Quorval Store BBS, Springfield", 0, 0,
     "2nd Line of Heading  ", 9, 55},
    {Ask::text, "3rd Line of heading  ", 55, "Voice (555) 555-0100   Data (555) 555-0199", 0, 0,
     "3rd line of heading  ", 10, 55},
    {Ask::address_count, "Number of address lines ", 1, "3", 1, 6, "Number of Address lines  ", 11,
     6},
    {Ask::address_lines, "Address Line ", 55, "", 0, 0, "Address Line  ", 12, 55},
    {Ask::cards, "Enter your choices (AVMDS or N ", 5, "", 0, 0, "Choice of Credit Cards ", 12, 5},
    {Ask::department_count, "How many departments ", 1, "3", 1, 25, "", 0, 0},
    {Ask::department_name, "Department Name ", 55, "", 0, 0, "Department Name ", 2, 55},
    {Ask::department_location, location_prompt, 55, "", 0, 0, location_prompt, 3, 55},
};

constexpr const char* driver_names[] = {"Interrupt", "Bios", "Hardware"};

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
constexpr int list_row = 19;

void clear_row(int row) {
    goto_xy(1, row);
    clear_to_eol();
}

// Row 23 and the row below it, which a field wider than the rest of row 23 runs into.
void clear_entry_rows() {
    clear_row(entry_row);
    clear_row(entry_row + 1);
}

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

std::string ask_text(const Question& q, std::string value) {
    int key = 0;
    text_colour(colour_light_green);
    edit_text_field(1, 1, entry_row, q.prompt, value, q.width, key);
    clear_entry_rows();
    return value;
}

int ask_int(const Question& q) {
    int value = std::atoi(q.default_value);
    int key = 0;
    text_colour(colour_light_green);
    edit_int_field(1, 1, entry_row, q.prompt, value, q.width, q.low, q.high, key);
    clear_entry_rows();
    return value;
}

void show_summary(const Question& q, std::string value, int row) {
    int key = 0;
    text_colour(colour_cyan);
    edit_text_field(0, 1, row, q.label, value, q.summary_width, key);
    clear_entry_rows();
}

std::string two_digits(int n) {
    std::string text = std::to_string(n);
    if (n >= 0 && n < 10) text.insert(text.begin(), '0');
    return text;
}

// The card letters in capitals; a lone N (no cards) is written as NUL.
std::string card_answer(const std::string& typed) {
    std::string out = typed.substr(0, 40);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out == "N" ? "NUL" : out;
}

struct Progress {
    int address_lines = 0;
    int departments = 0;
};

void ask_text_question(SetupLines& answers, const Question& q, int row) {
    const std::string value = ask_text(q, q.default_value);
    add_setup_line(answers, value);
    show_summary(q, value, row);
}

void ask_driver(SetupLines& answers, const Question& q) {
    show_list(driver_list);
    const int choice = ask_int(q);
    clear_list();
    const std::string name = driver_names[choice - 1];
    add_setup_line(answers, name);
    show_summary(q, name, q.summary_row);
}

void ask_address_count(SetupLines& answers, const Question& q, Progress& p) {
    p.address_lines = ask_int(q);
    add_setup_line(answers, two_digits(p.address_lines));
    int key = 0;
    int shown = p.address_lines;
    text_colour(colour_cyan);
    edit_int_field(0, 1, q.summary_row, q.label, shown, q.summary_width, q.low, q.high, key);
    clear_entry_rows();
}

void ask_cards(SetupLines& answers, const Question& q, const Progress& p) {
    show_list(card_list);
    const std::string value = card_answer(ask_text(q, q.default_value));
    clear_list();
    add_setup_line(answers, value);
    show_summary(q, value, q.summary_row + p.address_lines);
}

void ask_department_count(SetupLines& answers, const Question& q, Progress& p) {
    clear_screen();
    p.departments = ask_int(q);
    add_setup_line(answers, two_digits(p.departments));
    clear_screen();
}

void ask_departments(SetupLines& answers, const Question& name_q, const Question& location_q,
                     const Progress& p) {
    for (int j = 0; j < p.departments; ++j) {
        ask_text_question(answers, name_q, name_q.summary_row + 2 * j);
        ask_text_question(answers, location_q, location_q.summary_row + 2 * j);
    }
}

}  // namespace

void collect_answers(SetupLines& answers) {
    clear_setup_lines(answers);
    text_colour(colour_light_green);
    clear_screen();
    Progress p;
    constexpr int count = static_cast<int>(std::size(questions));
    for (int i = 0; i < count; ++i) {
        const Question& q = questions[i];
        switch (q.ask) {
            case Ask::text:
                ask_text_question(answers, q, q.summary_row);
                break;
            case Ask::driver:
                ask_driver(answers, q);
                break;
            case Ask::reserved:
                add_setup_line(answers, "");
                break;
            case Ask::address_count:
                ask_address_count(answers, q, p);
                break;
            case Ask::address_lines:
                for (int k = 0; k < p.address_lines; ++k)
                    ask_text_question(answers, q, q.summary_row + k);
                break;
            case Ask::cards:
                ask_cards(answers, q, p);
                break;
            case Ask::department_count:
                ask_department_count(answers, q, p);
                break;
            case Ask::department_name:
                ask_departments(answers, q, questions[i + 1], p);
                break;
            case Ask::department_location:
                break;  // asked with its name
        }
    }
}

std::string default_utility_dir() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<std::size_t>(n));
        dir.erase(dir.rfind('/'));
        for (const std::string& candidate : {dir, dir + "/../tools"}) {
            char resolved[PATH_MAX];
            if (access((candidate + "/PKZIP.exe").c_str(), X_OK) == 0 &&
                realpath(candidate.c_str(), resolved) != nullptr)
                return resolved;
        }
    }
    return QUORSETUP_TOOLS_DIR;
}

int setup_main() {
    std::string message;
    if (!console_open(message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    collect_answers(setup_lines);
    console_close();
    const auto lines = config_file_lines(setup_lines, default_utility_dir());
    std::string error;
    if (!write_config_file(setup_lines.lines[1], lines, error)) {
        std::fprintf(stderr, "quorsetup: %s\n", error.c_str());
        return 2;
    }
    std::printf("quorsetup: wrote %s (%zu lines).\n", setup_lines.lines[1].c_str(), lines.size());
    return 0;
}

}  // namespace setup
