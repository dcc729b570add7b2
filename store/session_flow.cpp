// The store's main sequence: kit start-up, the ANSI question, the title and help,
// then the department choice and the main-menu passes of the chosen department, and
// the closing screen. exit_pending is tested at fixed points; at each one the run ends
// either at once (door_exit) or after the closing screen, as the table below records.
#include "store/session_flow.h"

#include "doorkit/host/door_startup.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/prompts.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/text_helpers.h"
#include "store/card_order.h"
#include "store/comments.h"
#include "store/department_menu.h"
#include "store/download.h"
#include "store/store_config.h"
#include "store/store_text.h"

StoreSession store_session;

namespace {

constexpr std::uint8_t hot_key_bit = 4;

void centred_line(const Str<20>& colour, std::string_view text, int width) {
    display_line((colour + centred(text, width)).view());
}

void newlines(int n) {
    for (int i = 0; i < n; ++i) newline();
}

// The closing screen, then the orderly end.
[[noreturn]] void close_and_exit() {
    show_closing_screen();
    door_exit();
}

void offer_help() {
    clear_screen();
    position_cursor(1, 10);
    ask_yes_no((colour_yellow() + centred("Do you need help?  ", 60)).view(), false);
    // The question takes any answer beginning with Y; only the word Y shows the help.
    if (door.current_word == "Y") show_help();
}

// Department choice: the menu again until a valid number or Q.
void choose_department() {
    for (;;) {
        department_menu();
        if (door.exit_pending) door_exit();
        if (store_session.quit_requested) close_and_exit();
        if (!store_session.selection_invalid) return;
    }
}

void enter_department() {
    clear_screen();
    display_text_file(department_file("dept.scr").view());
    if (door.exit_pending) door_exit();
    press_enter();
}

void main_menu_pass() {
    show_main_menu();
    if (door.exit_pending) door_exit();
    display((colour_cyan() + std::string_view("          Enter your Choice > ")).view());
    read_command();
    if (!door.command_line.empty()) {
        do next_word();
        while (run_main_menu_word(door.current_word.view()));
    }
    clear_screen();
}

void visit_department() {
    for (;;) {
        main_menu_pass();
        if (door.exit_pending) close_and_exit();
        if (store_session.quit_requested) return;
    }
}

struct MenuItem {
    const char* key;
    Str<20> (*key_colour)();
    const char* text;
    bool card_item;
};
constexpr MenuItem menu_items[] = {
    {"1)", colour_white, "   Product Description   ", false},
    {"2)", colour_white, "   Product Price List   ", false},
    {"3)", colour_white, "   Download Product List and Prices", false},
    {"4)", colour_white, "   How to order", false},
    {"5)", colour_white, "   Order now using a Credit Card", true},
    {"C)", colour_red, "   Leave the Sysop a comment", false},
    {"H)", colour_red, "   Display Help file", false},
    {nullptr, nullptr, " ", false},
    {"Q)", colour_yellow, "   Return to the main menu", false},
};

void set_quit() {
    store_session.quit_requested = true;
}
void card_item() {
    if (card_orders_enabled()) card_order();
}

struct Command {
    const char* word;
    void (*action)();
};
// Words as typed, already upper-cased; every matching row runs, in this order.
constexpr Command commands[] = {
    {"1", show_descriptions}, {"2", show_prices}, {"3", download_product_list},
    {"4", show_how_to_order}, {"5", card_item},   {"C", leave_comment},
    {"Q", set_quit},          {"H", show_help},
};

}  // namespace

void reset_store_state() {
    clear_store_config();
    store_session = StoreSession{};
}

bool ask_ansi_graphics() {
    Str255 answer;
    do {
        newline();
        display_line(
            "This door uses extensive ANSI graphics and you are not currenly in graphics mode");
        newline();
        display_line("Do you wish to continue with ANSI graphics?");
        display_line("Answering no will return you to the Board");
        newline();
        display("Do you want ANSI graphics?  (y/n) ");
        simple_input(answer, 1);
        answer = upper_case_40(answer.view());
        // The kit's input returns at once when the call is ending: treat it as no.
        if (door.exit_pending) return false;
    } while (!(answer == "Y") && !(answer == "N"));
    if (answer == "N") return false;
    door.ansi_graphics = true;
    return true;
}

bool run_main_menu_word(std::string_view word) {
    for (const auto& c : commands)
        if (word == c.word) c.action();
    return !word.empty() && word != "6";
}

void show_title_screen() {
    display_text_file("quorval.scr");
    centred_line(colour_cyan(), "Version 3.6", 79);
    centred_line(colour_white(), store_config.heading_lines[0].view(), 79);
    centred_line(colour_red(), store_config.heading_lines[1].view(), 79);
    centred_line(colour_cyan(), store_config.heading_lines[2].view(), 78);
    press_enter();
}

void show_help() {
    clear_screen();
    display_text_file("quorval.hlp");
    press_enter();
}

void show_main_menu() {
    if (door.exit_pending) return;
    clear_screen();
    centred_line(colour_yellow(), "Quorvale Store 3.6", 78);
    newline();
    centred_line(colour_cyan(),
                 upper_case_40(department(store_session.current_department).name.view()).view(),
                 78);
    newlines(3);
    centred_line(colour_yellow(), "Select one of the following", 78);
    newlines(2);
    for (const auto& item : menu_items) {
        if (item.card_item && !card_orders_enabled()) continue;
        if (!item.key) {
            display_line(item.text);
            continue;
        }
        Str255 line("          ");
        line += item.key_colour();
        line += item.key;
        line += colour_green();
        line += item.text;
        display_line(line.view());
    }
    newline();
}

void show_closing_screen() {
    clear_screen();
    centred_line(colour_red(), "Thank you for using the ", 79);
    centred_line(colour_white(), "The Quorvale Store Version 3.6", 79);
    newlines(2);
    centred_line(colour_green(), ("Brought to you by " + store_config.bbs_name).view(), 79);
    newlines(5);
    display((colour_green() + std::string_view("Closing the Door! ")).view());
    display((colour_yellow() + std::string_view("Returning you back to  ")).view());
    display_line((colour_white() + store_config.bbs_name).view());
}

void store_main() {
    door_startup();
    remove_download_leftovers();
    // The line editor reads this bit; the kit writes the record back at exit.
    set_bits(door.user_rec.raw[users::option_bits], hot_key_bit, false);
    if (!door.ansi_graphics && !ask_ansi_graphics()) door_exit();

    reset_store_state();
    clear_screen();
    store_session.quit_requested = false;
    door.product_name = "Quorval";
    // The kit drew the status line under its own name; show the store's at once.
    if (door.status_line_shown) show_status_line(StatusView::normal);
    load_store_config();
    show_title_screen();
    if (door.exit_pending) door_exit();

    offer_help();
    if (door.exit_pending) close_and_exit();

    for (;;) {
        choose_department();
        enter_department();
        visit_department();
    }
}
