// The order cart: the caller's list of items (code, quantity, unit price as typed), the
// order menu that fills it, and the two listings that show and edit it. Reached only
// from the card order form, which writes the cart out when the menu reports it complete.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/str.h"
#include "doorkit/util/text_helpers.h"

constexpr int max_order_items = 25;

struct OrderItem {
    Str<30> code;
    Real price = 0;
    std::int16_t quantity = 0;
};

struct OrderCart {
    OrderItem items[max_order_items];  // [0] is item 1
    std::int16_t item_count = 0;
    Real order_total = 0;
    std::int16_t edit_item_number = 0;  // set by edit_order_item; 0: the caller returned
};

extern OrderCart order_cart;

// One run of the order menu; quit_requested tells the card order form when to stop.
// True when the caller ended a cart that holds items with Q: the order is complete and
// the card order form writes it out.
bool order_menu();
void review_order();
void edit_order_item();
// Empties every slot and the count.
void empty_cart();
// A typed quantity: only its digits count; a number beyond the 16-bit range is held at
// 32767 rather than wrapping to a negative quantity or to 0 (which would delete an item).
std::int16_t quantity_from_text(std::string_view text);
// The answer word of a yes/no question declines when it begins with N ("N", "NO").
bool answered_no(std::string_view word);
// One item as the listings and the order record show it:
// "Product No: " code ",  Qty: " quantity ",  Price: " price.
Str255 item_text(const OrderItem& item);
