// The credit card order form. The answers are kept as typed for the sysop, who
// processes ccorder.dat by hand; the card number, its re-entry and the expiry date are
// secrets, so they reach the caller's screen and the local screen only: the debug log
// and the printer echo get them masked, and ccorder.dat is created readable by its
// owner alone.
#include "store/card_order.h"

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/prompts.h"
#include "platform/dos/files.h"
#include "store/department_menu.h"
#include "store/order_cart.h"
#include "store/session_flow.h"
#include "store/store_config.h"

CardOrderForm card_form;

namespace {

constexpr std::string_view underscores = "_______________________________________________________";

// Where the form goes after a question.
enum class Step { next, again, leave };

void show(const Str<20>& colour, std::string_view text) { display((colour + text).view()); }
void show_line(const Str<20>& colour, std::string_view text) {
    display_line((colour + text).view());
}

Str<40> read_one_upper() {
    Str255 answer;
    simple_input(answer, 1);
    return upper_case_40(answer.view());
}

// After a too-short answer: "Y" or Enter leaves the form, anything else asks again.
Step short_answer() {
    newline();
    show(colour_yellow(), "QUIT and return to the menu (Y/n)  ");
    Str<40> answer = read_one_upper();
    if (door.exit_pending || answer.empty() || answer == "Y") return Step::leave;
    return Step::again;
}

// Reads an answer of at most max_length into field, editing its current text.
template <std::size_t N>
Step ask(Str<N>& field, int max_length, std::size_t min_length) {
    Str255 buffer(field);
    line_input(buffer, max_length);
    field = buffer;
    if (door.exit_pending) return Step::leave;
    if (field.size() >= min_length) return Step::next;
    return short_answer();
}

// A question asked again after the short-answer question; false when the form is left.
template <std::size_t N>
bool ask_until_long_enough(Str<N>& field, int max_length, std::size_t min_length) {
    for (;;) {
        Step s = ask(field, max_length, min_length);
        if (s != Step::again) return s == Step::next;
        newline();
    }
}

void form_start() {
    clear_screen();
    card_form.agreed = false;
    store_session.quit_requested = false;
    newline();
    newline();
    card_form.card_holder.clear();
    for (auto& a : card_form.address_answers) a.clear();
    card_form.card_type.clear();
    card_form.expiry.clear();
    card_form.card_number.clear();
    card_form.card_number_again.clear();
    show_line(colour_white(), "The following questions MUST be answered");
    show_line(colour_white(), "A BLANK response will exit you back to the menu");
    newline();
    newline();
    press_enter();
}

bool ask_name() {
    for (;;) {
        clear_screen();
        show_line(colour_yellow(), "Enter your name as it appears on the credit card");
        Step s = ask(card_form.card_holder, 60, 5);
        if (s != Step::again) return s == Step::next;
    }
}

// Address questions 1 to 5 and the phone; asking the phone again restarts at question 1.
bool ask_address_and_phone() {
    for (;;) {
        for (int i = 0; i < 5; ++i) {
            const Str255& prompt = store_config.address_prompts[i];
            Str<60>& answer = card_form.address_answers[i];
            if (prompt.empty()) {
                answer = "Not Used";
                continue;
            }
            for (;;) {
                newline();
                display_line((colour_cyan() + prompt + (i < 2 ? "     " : "")).view());
                answer.clear();
                Step s = ask(answer, 60, 5);
                if (s == Step::leave) return false;
                if (s == Step::next) break;
            }
        }
        newline();
        show(colour_cyan(), "Voice Telephone Number:  ");
        Step s = ask(card_form.phone, 32, 5);
        if (s != Step::again) return s == Step::next;
    }
}

// The card number and its re-entry, until both agree or the caller leaves.
bool ask_card_numbers() {
    for (;;) {
        newline();
        card_form.card_number.clear();
        card_form.card_number_again.clear();
        show(colour_green(), "Enter your Credit card Number (NNNN-NNNN-NNNN-NNNN) : ");
        Step first = ask(card_form.card_number, 19, 5);
        if (first == Step::leave) return false;
        if (first == Step::again) continue;
        for (;;) {
            newline();
            show(colour_white(), "               Reenter your number for verification : ");
            Step s = ask(card_form.card_number_again, 19, 5);
            if (s == Step::leave) return false;
            if (s == Step::next) break;
        }
        if (card_form.card_number == card_form.card_number_again) return true;
        newline();
        show_line(colour_white(), "Your credit card numbers did not agree");
        show_line(colour_white(), "Would you like to enter them again (Y/n)  ");
        Str<40> answer = read_one_upper();
        if (door.exit_pending || !(answer.empty() || answer == "Y")) return false;
    }
}

// The nine lines of the verification list; a secret value is masked in the copies.
struct VerifyLine {
    const char* label;
    bool secret;
};
constexpr VerifyLine verify_lines[9] = {{"1 - ", false}, {"2 - ", false}, {"3 - ", false},
                                        {"4 - ", false}, {"5 - ", false}, {"6 - ", false},
                                        {"7 - ", false}, {"8 - ", true},  {"9 - ", false}};

Str255 verify_value(int line) {
    if (line == 1) return Str255(card_form.card_holder);
    if (line <= 6) return Str255(card_form.address_answers[line - 2]);
    if (line == 7) return Str255(card_form.phone);
    if (line == 8) return Str255(card_form.card_number_again);
    return Str255(card_form.card_type);
}

void set_verify_value(int line, const Str255& value) {
    if (line == 1) card_form.card_holder = value;
    else if (line <= 6) card_form.address_answers[line - 2] = value;
    else if (line == 7) card_form.phone = value;
    else if (line == 8) card_form.card_number_again = value;
    else card_form.card_type = value;
}

void show_value(const Str<20>& colour, const Str255& value, bool secret) {
    if (!secret) {
        display((colour + value).view());
        return;
    }
    display(colour.view());
    display_typed(value.view());
}

void show_verification_list() {
    clear_screen();
    show_line(colour_white(), "Please verify that the following is correct");
    newline();
    for (int i = 1; i <= 9; ++i) {
        show(colour_cyan(), verify_lines[i - 1].label);
        show_value(colour_yellow(), verify_value(i), verify_lines[i - 1].secret);
        newline();
    }
    show_line(colour_white(), "Enter the line number to edit or enter Q to accept");
}

// The list until Q; false when the call ends meanwhile.
bool verify_answers() {
    for (;;) {
        show_verification_list();
        Str<40> answer = read_one_upper();
        newline();
        if (door.exit_pending) return false;
        if (answer == "Q") return true;
        int line = text_to_int(answer.view());
        if (line < 1 || line > 9) continue;
        Str255 value = verify_value(line);
        show_value(colour_green(), value, verify_lines[line - 1].secret);
        newline();
        line_input(value, 32);
        if (door.exit_pending) return false;
        set_verify_value(line, value);
    }
}

// The legal notice and the two closing questions; false when the form is left.
enum class Agreement { accepted, declined, restart };

Agreement ask_agreement() {
    clear_screen();
    display_line((colour_red() + centred("It is unlawful to use a credit card that is not yours. All unlawful", 79)).view());
    display_line((colour_red() + centred(" use of a credit card will be reported to the proper Authorities.", 79)).view());
    newline();
    display(colour_white().view());
    card_form.agreed = true;
    ask_yes_no("Do you agree with the above ? ", true);
    if (door.exit_pending) return Agreement::declined;
    if (upper_case_40(door.current_word.view()) == "N") {
        card_form.agreed = false;
        order_cart.item_count = 0;
        return Agreement::declined;
    }
    ask_yes_no("Is all of the above correct ? ", true);
    if (door.exit_pending) return Agreement::declined;
    if (upper_case_40(door.current_word.view()) == "N") return Agreement::restart;
    return Agreement::accepted;
}

// The form's questions from the name to the notice.
Agreement run_form() {
    form_start();
    if (door.exit_pending || !ask_name() || !ask_address_and_phone()) return Agreement::declined;
    newline();
    display_line((colour_cyan() + std::string_view("What card are you using ") +
                  store_config.card_names + " ")
                     .view());
    if (!ask_until_long_enough(card_form.card_type, 15, 2)) return Agreement::declined;
    newline();
    show(colour_cyan(), "Enter the expiration date on your card (MMYY) : ");
    if (!ask_until_long_enough(card_form.expiry, 4, 2)) return Agreement::declined;
    if (!ask_card_numbers()) return Agreement::declined;
    newline();
    if (!verify_answers()) return Agreement::declined;
    return ask_agreement();
}

void write(TextFile& file, std::string_view line) {
    text_write_line(file, line);
    io_check();
}

// ccorder.dat holds card numbers: a new one is created for its owner only. An existing
// file (perhaps created by another node a moment ago) is left as it is.
void create_private_if_missing(const char* name) {
    dos::DosResult r = dos::create_private_file(name);
    if (r.ok()) dos::close_file(static_cast<int>(r.value));
}

}  // namespace

void write_order_record(TextFile& file) {
    write(file, card_form.card_holder.view());
    for (const auto& a : card_form.address_answers) write(file, a.view());
    write(file, card_form.phone.view());
    write(file, card_form.expiry.view());
    write(file, card_form.card_number.view());
    write(file, card_form.card_number_again.view());
    write(file, card_form.card_type.view());
    write(file, "I agree with the above");
    for (int i = 0; i < order_cart.item_count; ++i)
        write(file, item_text(order_cart.items[i]).view());
    write(file, underscores);
}

void card_order() {
    Agreement a;
    do {
        a = run_form();
    } while (a == Agreement::restart && !door.exit_pending);
    if (a != Agreement::accepted || door.exit_pending) return;

    Str<50> name = department_file("ccorder.dat");
    assign_text_file(card_form.order_file, name.view());
    clear_screen();
    do {
        order_menu();
    } while (!store_session.quit_requested && !door.exit_pending);
    if (door.exit_pending) return;
    if (order_cart.item_count > 0) {
        show_and_log((door.user_name + " Entered a Credit Card Order").view(), false);
        newline();
        newline();
        show_line(colour_red(), "Thank you for your order!!!");
    }
    press_enter();
}

void create_order() {
    clear_screen();
    newline();
    newline();
    show(colour_white(), "Would you like to edit the order before it is created?  (y/N)");
    Str255 answer;
    simple_input(answer, 1);
    newline();
    if (upper_case_40(answer.view()) == "Y") {
        do {
            edit_order_item();
        } while (order_cart.edit_item_number != 0 && !door.exit_pending);
    }
    if (door.exit_pending) {
        // A caller who hangs up now leaves no record, not half of one.
        order_cart.item_count = 0;
        return;
    }
    newline();
    show_line(colour_cyan(), store_config.order_note.view());
    newline();
    newline();
    show(colour_red(), "Do you want to create this order now? (Y/n) ");
    simple_input(answer, 1);
    Str<40> choice = upper_case_40(answer.view());
    newline();
    if (choice == "N" || door.exit_pending) {
        order_cart.item_count = 0;
        return;
    }
    show_line(colour_cyan(), "Please wait processing your order....");
    TextFile& file = card_form.order_file;
    create_private_if_missing(file.name);
    text_append(file);
    io_check();
    write_order_record(file);
    text_close(file);
    io_check();
}
