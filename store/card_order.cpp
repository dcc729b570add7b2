// The credit card order form. The answers are kept as typed for the sysop, who
// processes ccorder.dat by hand; the card number, its re-entry and the expiry date are
// secrets, so they reach the caller's screen and the local screen only: the debug log
// gets them masked (they go out through the editor's echo or display_typed), the
// printer echo is off while they are typed or shown, and ccorder.dat is created
// readable by its owner alone. Every other answer reaches the debug log as typed.
#include "store/card_order.h"

#include "doorkit/host/call_end.h"
#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/prompts.h"
#include "doorkit/util/dos_file_calls.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/paths.h"
#include "platform/dos/system.h"
#include "store/order_cart.h"
#include "store/order_form.h"
#include "store/order_seal.h"
#include "store/store_config.h"
#include "store/store_text.h"

CardOrderForm card_form;

namespace {

constexpr std::string_view underscores = "_______________________________________________________";
constexpr int kBusyRetryMillis = 1000;   // each later try at a busy ccorder.dat
constexpr int kNotifyWaitMillis = 5000;  // the order notice program's time before the door goes on

// Where the form goes after a question.
enum class Step { next, again, leave };
enum class Secret { no, yes };

// Runs an input or output of a secret with the printer echo off and the typed text
// masked in the debug log. A sysop who switches the echo during it keeps that switch.
template <typename F>
void as_secret(F&& f) {
    bool saved = door.print_echo;
    door.print_echo = false;
    door.secret_input = true;
    f();
    door.secret_input = false;
    door.print_echo = door.print_echo ? !saved : saved;
}

// The line editor on buffer, starting from its current text.
void edit(Str255& buffer, int max_length, Secret secret) {
    if (secret == Secret::yes)
        as_secret([&] { line_input(buffer, max_length); });
    else
        line_input(buffer, max_length);
}

Str<40> read_one_upper() {
    Str255 answer;
    simple_input(answer, 1);
    return upper_case_40(answer.view());
}

// After a too-short answer: "Y" or Enter leaves the form, anything else asks again.
Step short_answer() {
    newline();
    display_yellow("QUIT and return to the menu (Y/n)  ");
    Str<40> answer = read_one_upper();
    if (door.exit_pending || answer.empty() || answer == "Y") return Step::leave;
    return Step::again;
}

// Reads an answer of at most max_length into field, editing its current text.
template <std::size_t N>
Step ask(Str<N>& field, int max_length, std::size_t min_length, Secret secret = Secret::no) {
    Str255 buffer(field);
    edit(buffer, max_length, secret);
    if (door.exit_pending) return Step::leave;
    field = buffer;
    if (field.size() >= min_length) return Step::next;
    return short_answer();
}

// One question: its prompt, then the answer, both again while the answer is too short
// and the caller does not quit. False when the form is left.
template <std::size_t N, typename Prompt>
bool ask_question(Prompt prompt, Str<N>& field, int max_length, std::size_t min_length,
                  Secret secret = Secret::no) {
    for (;;) {
        prompt();
        Step s = ask(field, max_length, min_length, secret);
        if (s != Step::again) return s == Step::next;
    }
}

void form_start() {
    clear_screen();
    card_form.agreed = false;
    card_form.order_written = false;
    store_session.quit_requested = false;
    newline();
    newline();
    card_form.card_holder.clear();
    for (auto& a : card_form.address_answers) a.clear();
    card_form.card_type.clear();
    card_form.expiry.clear();
    card_form.card_number.clear();
    card_form.card_number_again.clear();
    coloured_line(colour_white(), "The following questions MUST be answered");
    coloured_line(colour_white(), "A BLANK response will exit you back to the menu");
    newline();
    newline();
    press_enter();
}

bool ask_name() {
    return ask_question(
        [] {
            clear_screen();
            coloured_line(colour_yellow(), "Enter your name as it appears on the credit card");
        },
        card_form.card_holder, 60, 5);
}

// Address question i (0-based); an empty prompt is answered "Not Used" unasked.
bool ask_address(int i) {
    const Str255& prompt = store_config.address_prompts[i];
    Str<60>& answer = card_form.address_answers[i];
    if (prompt.empty()) {
        answer = "Not Used";
        return true;
    }
    return ask_question(
        [&] {
            newline();
            display_line((colour_cyan() + prompt + (i < 2 ? "     " : "")).view());
            answer.clear();
        },
        answer, 60, 5);
}

// Address questions 1 to 5 and the phone; asking the phone again restarts at question 1.
bool ask_address_and_phone() {
    for (;;) {
        for (int i = 0; i < 5; ++i)
            if (!ask_address(i)) return false;
        newline();
        display_cyan("Voice Telephone Number:  ");
        Step s = ask(card_form.phone, 32, 5);
        if (s != Step::again) return s == Step::next;
    }
}

bool ask_card_type() {
    return ask_question(
        [] {
            newline();
            display_line((colour_cyan() + std::string_view("What card are you using ") +
                          store_config.card_names + " ")
                             .view());
        },
        card_form.card_type, 15, 2);
}

bool ask_expiry() {
    return ask_question(
        [] {
            newline();
            display_cyan("Enter the expiration date on your card (MMYY) : ");
        },
        card_form.expiry, 4, 2, Secret::yes);
}

// The card number and its re-entry, until both agree or the caller leaves.
bool ask_card_numbers() {
    for (;;) {
        bool entered = ask_question(
            [] {
                newline();
                card_form.card_number.clear();
                card_form.card_number_again.clear();
                display_green("Enter your Credit card Number (NNNN-NNNN-NNNN-NNNN) : ");
            },
            card_form.card_number, 19, 5, Secret::yes);
        if (!entered) return false;
        entered = ask_question(
            [] {
                newline();
                display_white("               Reenter your number for verification : ");
            },
            card_form.card_number_again, 19, 5, Secret::yes);
        if (!entered) return false;
        if (card_form.card_number == card_form.card_number_again) return true;
        newline();
        coloured_line(colour_white(), "Your credit card numbers did not agree");
        coloured_line(colour_white(), "Would you like to enter them again (Y/n)  ");
        Str<40> answer = read_one_upper();
        if (door.exit_pending || !(answer.empty() || answer == "Y")) return false;
    }
}

// The nine lines of the verification list; line 8 (the card number) is a secret.
constexpr int verify_line_count = 9;
constexpr int secret_verify_line = 8;

Str255 verify_value(int line) {
    if (line == 1) return Str255(card_form.card_holder);
    if (line <= 6) return Str255(card_form.address_answers[line - 2]);
    if (line == 7) return Str255(card_form.phone);
    if (line == 8) return Str255(card_form.card_number_again);
    return Str255(card_form.card_type);
}

void set_verify_value(int line, const Str255& value) {
    if (line == 1)
        card_form.card_holder = value;
    else if (line <= 6)
        card_form.address_answers[line - 2] = value;
    else if (line == 7)
        card_form.phone = value;
    else if (line == 8)
        card_form.card_number_again = value;
    else
        card_form.card_type = value;
}

// colour + the value of a line; the secret goes out as typed text (masked in the log).
void show_value(const Str<20>& colour, int line) {
    Str255 value = verify_value(line);
    if (line != secret_verify_line) {
        display((colour + value).view());
        return;
    }
    display(colour.view());
    as_secret([&] { display_typed(value.view()); });
}

void show_verification_list() {
    clear_screen();
    coloured_line(colour_white(), "Please verify that the following is correct");
    newline();
    for (int line = 1; line <= verify_line_count; ++line) {
        Str<8> label = int_to_text(static_cast<std::int16_t>(line));
        display_cyan((label + " - ").view());
        show_value(colour_yellow(), line);
        newline();
    }
    coloured_line(colour_white(), "Enter the line number to edit or enter Q to accept");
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
        if (line < 1 || line > verify_line_count) continue;
        show_value(colour_green(), line);
        newline();
        Str255 value = verify_value(line);
        edit(value, 32, line == secret_verify_line ? Secret::yes : Secret::no);
        if (door.exit_pending) return false;
        set_verify_value(line, value);
    }
}

enum class Agreement { accepted, declined, restart };

// The yes/no answer word of the last ask_yes_no.
bool said_no() {
    return answered_no(upper_case_40(door.current_word.view()).view());
}

// The legal notice and the two closing questions.
Agreement ask_agreement() {
    clear_screen();
    display_line(
        (colour_red() +
         centred("It is unlawful to use a credit card that is not yours. All unlawful", 79))
            .view());
    display_line((colour_red() +
                  centred(" use of a credit card will be reported to the proper Authorities.", 79))
                     .view());
    newline();
    display(colour_white().view());
    card_form.agreed = true;
    ask_yes_no("Do you agree with the above ? ", true);
    if (door.exit_pending) return Agreement::declined;
    if (said_no()) {
        card_form.agreed = false;
        order_cart.item_count = 0;
        return Agreement::declined;
    }
    ask_yes_no("Is all of the above correct ? ", true);
    if (door.exit_pending) return Agreement::declined;
    if (said_no()) return Agreement::restart;
    return Agreement::accepted;
}

// The form's questions from the name to the notice.
Agreement run_form() {
    form_start();
    if (door.exit_pending) return Agreement::declined;
    if (!ask_name() || !ask_address_and_phone() || !ask_card_type() || !ask_expiry() ||
        !ask_card_numbers())
        return Agreement::declined;
    newline();
    if (!verify_answers()) return Agreement::declined;
    return ask_agreement();
}

// ccorder.dat holds card numbers: a new one is created for its owner only. An existing
// file (perhaps created by another node a moment ago) is left as it is.
void create_private_if_missing(const char* name) {
    dos::DosResult r = dos::create_private_file(name);
    if (r.ok()) dos::close_file(static_cast<int>(r.value));
}

// Another program may hold ccorder.dat (an order-processing script): the caller is told
// to wait, and the door keeps trying while the caller is there and has time left.
// False when the call ends first; any other failure is a run-time error.
bool open_order_file(TextFile& file) {
    const int usual_wait = append_lock_wait();
    bool told = false;
    for (;;) {
        text_append_record(file);
        std::uint16_t r = io_result();
        if (r == 0) break;
        if (last_dos_error() != dos::dos_error::lock_violation) dos::runtime_error(r);
        if (!told) {
            coloured_line(colour_white(), "The order file is in use, please wait ...");
            set_append_lock_wait(kBusyRetryMillis);
            told = true;
        }
        if (!call_lasts()) break;
    }
    set_append_lock_wait(usual_wait);
    return file.mode != TextMode::closed;
}

// Tells the sysop's notice program (NOTIFY= in the store's configuration) that an order
// is whole in order_file: its two arguments are the department number and the file's
// name on this machine, never the card data. A program that cannot be started is noted
// in the caller log; the order stands.
void notify_new_order(std::string_view order_file) {
    if (store_config.notify_program.empty()) return;
    std::string host = dos::absolute_host_path(order_file);
    std::vector<std::string> args = {
        std::string(int_to_text(store_session.current_department).view()),
        host.empty() ? std::string(order_file) : host};
    std::uint16_t r =
        dos::start_detached(store_config.notify_program.view(), args, kNotifyWaitMillis);
    if (r != 0)
        log_line(("      Order notice program not started, DOS error " +
                  int_to_text(static_cast<std::int16_t>(r)))
                     .view());
}

// The call ends before ccorder.dat is free: the order is kept whole in this node's own
// file beside it (the same layout, private to its owner) and the log says where.
void keep_order_aside() {
    Str255 node = heap_text_value(door.host_cfg.node_number);
    trim_right(node);
    Str<12> name = "ccorder.n";
    name += node.empty() ? Str255("1") : node;
    static TextFile aside;
    assign_text_file(aside, department_file(name.view()).view());
    create_private_if_missing(aside.name.str().c_str());
    text_append_record(aside);
    io_check();
    write_order_record(aside);
    text_close(aside);
    io_check();
    log_line(("      Order kept in " + name + ", ccorder.dat was busy").view());
    notify_new_order(aside.name.view());
}

// The edits before the order is created, while the caller asks for them.
void offer_edits() {
    display_white("Would you like to edit the order before it is created?  (y/N)");
    Str<40> answer = read_one_upper();
    newline();
    if (door.exit_pending || !(answer == "Y")) return;
    do {
        edit_order_item();
    } while (order_cart.edit_item_number != 0 && !door.exit_pending);
}

}  // namespace

std::string order_record_text() {
    std::string r;
    auto line = [&r](std::string_view text) {
        r += text;
        r += "\r\n";
    };
    line(card_form.card_holder.view());
    for (const auto& a : card_form.address_answers) line(a.view());
    line(card_form.phone.view());
    line(card_form.expiry.view());
    line(card_form.card_number.view());
    line(card_form.card_number_again.view());
    line(card_form.card_type.view());
    line("I agree with the above");
    for (int i = 0; i < order_cart.item_count; ++i) line(item_text(order_cart.items[i]).view());
    line(underscores);
    return r;
}

// The record as it is, or sealed into one line when the store has an order key.
void write_order_record(TextFile& file) {
    std::string record = order_record_text();
    if (order_sealing_on()) {
        checked_write_line(file, seal_order_record(record));
    } else {
        text_write(file, record);
        io_check();
    }
}

void card_order() {
    Agreement a;
    do {
        a = run_form();
    } while (a == Agreement::restart && !door.exit_pending);
    if (a != Agreement::accepted || door.exit_pending) return;

    assign_text_file(card_form.order_file, department_file("ccorder.dat").view());
    clear_screen();
    do {
        if (order_menu()) create_order();
    } while (!store_session.quit_requested && !door.exit_pending);
    if (card_form.order_written) {
        // The record is on the disk: the caller hears so before anything that may still
        // fail (a full disk under the caller log), and never orders twice for it.
        newline();
        newline();
        coloured_line(colour_red(), "Thank you for your order!!!");
        show_and_log((door.user_name + " Entered a Credit Card Order").view(), false);
    }
    if (!door.exit_pending) press_enter();
    // The cart ends with quit_requested set, which sends the caller back to the
    // department menu. A store of one department has no such menu (it selects itself and
    // reads the flag as the caller leaving), so there the caller goes back to the
    // department's own menu instead of being put out of the store.
    if (store_config.department_count == 1 && !door.exit_pending)
        store_session.quit_requested = false;
}

void create_order() {
    clear_screen();
    newline();
    newline();
    offer_edits();
    // A caller who hangs up now leaves no record, not half of one; nor does an order
    // whose every item was deleted.
    if (door.exit_pending || order_cart.item_count == 0) {
        order_cart.item_count = 0;
        return;
    }
    newline();
    coloured_line(colour_cyan(), store_config.order_note.view());
    newline();
    newline();
    display_red("Do you want to create this order now? (Y/n) ");
    Str<40> choice = read_one_upper();
    newline();
    if (choice == "N" || door.exit_pending) {
        order_cart.item_count = 0;
        return;
    }
    coloured_line(colour_cyan(), "Please wait processing your order....");
    TextFile& file = card_form.order_file;
    create_private_if_missing(file.name.str().c_str());
    if (!open_order_file(file)) {
        keep_order_aside();
        return;
    }
    write_order_record(file);
    text_close(file);
    io_check();
    card_form.order_written = true;
    notify_new_order(file.name.view());
}
