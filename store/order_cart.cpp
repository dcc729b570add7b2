// The order cart. Every loop here ends once the call is ending (exit_pending): the kit's
// input then returns at once with no answer, and the form above must not spin on it.
#include "store/order_cart.h"

#include <algorithm>

#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/prompts.h"
#include "store/department_menu.h"
#include "store/store_config.h"
#include "store/store_text.h"

// Collects one order in order_cart, where items[0] to items[item_count - 1] are in use. order_menu
// empties the cart and then serves menu choices in a loop: product_entry appends an item,
// review_order lists them and Q ends the loop. edit_order_item changes or removes one item and is
// not reached from that menu. Quitting is signalled through store_session.quit_requested, and
// order_menu returns true only when Q is chosen with something in the cart. list_items works out
// order_total afresh each time it prints.
OrderCart order_cart;

namespace {

Str<20> money(Real value) {
    return real_to_text(value, 6, 2);
}

// One character of answer, upper-cased.
Str<40> read_choice() {
    Str255 answer;
    simple_input(answer, 1);
    newline();
    return upper_case_40(answer.view());
}

bool ask_place_order() {
    clear_screen();
    newline();
    newline();
    newline();
    display_white("Would you like to place an order? (Y/n)");
    Str255 answer;
    simple_input(answer, 1);
    newline();
    // Only N refuses; a blank answer counts as yes. The empty answer of an ending call does too,
    // which is why order_menu also tests exit_pending.
    return !(upper_case_40(answer.view()) == "N");
}

void menu_line(const Str<20>& colour, std::string_view key, std::string_view text) {
    display_line((colour + key + colour_white() + text).view());
}

void show_order_menu() {
    clear_screen();
    newline();
    newline();
    newline();
    coloured_line(colour_cyan(), "     Select one of the following");
    newline();
    menu_line(colour_red(), "     1)", " Review Product list");
    menu_line(colour_red(), "     2)", " Review Price List");
    menu_line(colour_red(), "     3)",
              order_cart.item_count == 0 ? " Enter product order number"
                                         : " Add another product order number");
    if (order_cart.item_count > 0) menu_line(colour_cyan(), "     4)", " Review your order");
    newline();
    menu_line(colour_green(), "     Q)", " Return, Order completed");
    newline();
}

// The cart holds 25 items; a 26th is refused rather than written past the table.
void refuse_full_cart() {
    clear_screen();
    newline();
    // The 25 is spelled out in this text while product_entry tests max_order_items, so the two
    // have to change together.
    coloured_line(colour_yellow(),
                  "Your order already holds 25 items, the most one order can take.");
    coloured_line(colour_yellow(),
                  "Choose Q to complete it; you may place another order after it.");
    press_enter();
}

// back_to_menu and added both lead to the menu being drawn again; restart_order makes order_menu
// empty the cart and ask from the beginning.
enum class Entry { back_to_menu, restart_order, added };

// Reads the product name or number and its confirmation; Entry::added once accepted.
Entry read_product_code(Str255& answer) {
    clear_screen();
    display_green("Enter product Name or Number:  ");
    display_white("");
    simple_input(answer, 30);
    newline();
    for (;;) {
        // The 31 blanks match the length of the prompt above, so the answer is repeated under the
        // place where it was typed.
        display_line((colour_white() + std::string(31, ' ') + answer).view());
        if (answer.empty() || door.exit_pending) return Entry::back_to_menu;
        // Each colour code is asked for in the order it is sent: the colour cache answers
        // by what it handed out last.
        Str255 question = colour_cyan();
        question += "Is this correct? ";
        question += colour_white();
        ask_yes_no(question.view(), true);
        if (door.exit_pending) return Entry::back_to_menu;
        Str<40> word = upper_case_40(door.current_word.view());
        // A blank word is neither yes nor no, so the product is shown and the question asked
        // again.
        if (word.empty()) continue;
        // A no gives up the whole order and not just this product, because order_menu then starts
        // over with an empty cart.
        if (answered_no(word.view())) return Entry::restart_order;
        return Entry::added;
    }
}

Entry product_entry() {
    // With 24 items the next one still fits, at index 24; at 25 the index would lie past the
    // table.
    if (order_cart.item_count >= max_order_items) {
        refuse_full_cart();
        return Entry::back_to_menu;
    }
    Str255 answer;
    Entry e = read_product_code(answer);
    if (e != Entry::added) return e;
    // The old count is the index and the count then goes up, so the first product lands in
    // items[0] and item_count becomes 1. The slot is taken before quantity and price are known.
    OrderItem& item = order_cart.items[order_cart.item_count++];
    // The code has to be copied out here, since answer is reused for the quantity and the price.
    item.code = answer;
    newline();
    display_green("Enter Quantity: ");
    display_white("");
    simple_input(answer, 6);
    item.quantity = quantity_from_text(answer.view());
    newline();
    display_green("Enter Price of item: ");
    display_white("");
    simple_input(answer, 8);
    item.price = text_to_real(answer.view());
    return Entry::added;
}

// The cart's lines, numbered or not, adding up order_total.
void list_items(bool numbered) {
    order_cart.order_total = 0;
    for (int i = 0; i < order_cart.item_count; ++i) {
        const OrderItem& item = order_cart.items[i];
        Str255 line = colour_cyan();
        if (numbered) line += int_to_text(static_cast<std::int16_t>(i + 1)) + "  ";
        line += item_text(item);
        display_line(line.view());
        order_cart.order_total += item.price * item.quantity;
    }
    display_line(
        (colour_white() + std::string_view("Order Total is  ") + money(order_cart.order_total))
            .view());
}

// Takes the 1-based number the caller sees, which must lie in 1 to item_count. Later items each
// move down one place: deleting 2 of 4 copies items[2] to items[1] and items[3] to items[2], then
// blanks items[3] and leaves a count of 3.
void delete_item(int number) {
    for (int i = number; i < order_cart.item_count; ++i)
        order_cart.items[i - 1] = order_cart.items[i];
    order_cart.items[--order_cart.item_count] = OrderItem{};
}

// Reads an edit answer; an empty one keeps the value, and so does a call that is ending
// (its answer is no answer).
bool read_edit(std::string_view prompt, int max_length, Str255& answer) {
    display_cyan(prompt);
    simple_input(answer, max_length);
    return !answer.empty() && !door.exit_pending;
}

}  // namespace

Str255 item_text(const OrderItem& item) {
    Str255 text("Product No: ");
    text += item.code;
    text += ",  Qty: ";
    text += int_to_text(item.quantity);
    text += ",  Price: ";
    text += money(item.price);
    return text;
}

// Blanks every slot, used or not. order_total and edit_item_number are left alone, as list_items
// and edit_order_item set them again.
void empty_cart() {
    for (auto& item : order_cart.items) item = OrderItem{};
    order_cart.item_count = 0;
}

bool order_menu() {
    bool restart = true;
    while (restart) {
        restart = false;
        empty_cart();
        // department_menu shares this flag, and a value left true would end the order after the
        // first menu choice.
        store_session.quit_requested = false;
        if (!ask_place_order() || door.exit_pending) {
            store_session.quit_requested = true;
            return false;
        }
        for (;;) {
            show_order_menu();
            display_yellow("      Enter your choice > ");
            Str<40> choice = read_choice();
            if (door.exit_pending) {
                store_session.quit_requested = true;
                return false;
            }
            // Q does not return here; the tests further down do, with true when the cart has items
            // and false when it is empty.
            if (choice == "Q") store_session.quit_requested = true;
            // On an empty cart 4 is not on the menu, and typing it matches nothing below, so the
            // menu is simply drawn again.
            if (choice == "4" && order_cart.item_count > 0) {
                review_order();
                continue;
            }
            if (choice == "1") {
                show_descriptions();
                continue;
            }
            if (store_session.quit_requested && order_cart.item_count > 0) return true;
            if (choice == "2") {
                show_prices();
                continue;
            }
            // The && keeps product_entry from running for any choice but 3.
            if (choice == "3" && product_entry() == Entry::restart_order) {
                restart = true;
                break;
            }
            if (store_session.quit_requested) return false;
        }
    }
    return false;
}

void review_order() {
    clear_screen();
    coloured_line(colour_green(), "Here is your order ");
    list_items(false);
    coloured_line(colour_green(), store_config.order_note.view());
    press_enter();
}

// Handles one item per call and leaves the number typed in edit_item_number, where zero means
// nothing was chosen.
void edit_order_item() {
    order_cart.order_total = 0;
    // Set before the prompt so that a call ending there leaves the same zero as a caller who asks
    // to return.
    order_cart.edit_item_number = 0;
    clear_screen();
    coloured_line(colour_white(), "Here are the items you ordered");
    coloured_line(colour_yellow(), "Enter a zero for quantity to delete the item");
    coloured_line(colour_yellow(), "A blank respones retains the data ");
    newline();
    newline();
    list_items(true);
    display_red("Enter item number to edit or zero to return  ");
    Str255 answer;
    simple_input(answer, 2);
    if (door.exit_pending) return;
    // A number past the last item is kept, so the caller is shown the list again.
    std::int16_t number = text_to_int(answer.view());
    order_cart.edit_item_number = number;
    if (number <= 0 || number > order_cart.item_count) return;
    OrderItem& item = order_cart.items[number - 1];
    clear_screen();
    display((colour_cyan() + int_to_text(number) + "  Product Code: " + item.code +
             ",  Qty: " + int_to_text(item.quantity) + ",  Price: " + money(item.price))
                .view());
    newline();
    if (read_edit("Product Code: ", 30, answer)) item.code = answer;
    newline();
    if (read_edit("Quantity:  ", 10, answer)) {
        item.quantity = quantity_from_text(answer.view());
        // Zero can only come from a typed answer here, because read_edit turns a blank one away
        // and the old quantity stays.
        if (item.quantity == 0) {
            newline();
            delete_item(number);
            press_enter();
            // After the deletion item refers to the slot the next product moved into, so going on
            // to the price would change the wrong one.
            return;
        }
    }
    newline();
    if (read_edit("Price:  ", 10, answer)) item.price = text_to_real(answer.view());
    press_enter();
}

// Keeps the digits and skips everything else, so "1,200" gives 1200 and text without digits gives
// 0.
std::int16_t quantity_from_text(std::string_view text) {
    constexpr std::int32_t top = 32767;
    std::int32_t n = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') n = std::min(top, n * 10 + (c - '0'));
    return static_cast<std::int16_t>(n);
}

// Only the first character counts, so "No" and "nope" both refuse. An empty word is not a no, and
// read_product_code deals with that case before it asks.
bool answered_no(std::string_view word) {
    return !word.empty() && (word[0] == 'N' || word[0] == 'n');
}
