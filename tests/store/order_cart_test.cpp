// The order cart: money and quantity rules, the item line, deletion and editing, the
// "Is this correct? " restart, and the 26th item refused without overrunning the cart.
#include "store/order_cart.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/store/order_test_env.h"

namespace {

// Exercises the cart in two ways: tables of input and expected text for the formatting and parsing
// functions, and scripted keystrokes for the editing and ordering dialogues. The dialogue tests
// start from a known global order_cart, queue the keys a caller would type, run the dialogue and
// read the cart back. Keys go straight into door.type_ahead or, for whole orders, through keys().
// Leftover keys matter: an empty type_ahead afterwards shows that the dialogue took everything
// that was scripted.
TEST(OrderCartText, ItemLineAndMoney) {
    struct Case {
        const char* code;
        std::int16_t quantity;
        Real price;
        const char* line;
    } cases[] = {
        {"WIDGET", 3, 9.95, "Product No: WIDGET,  Qty: 3,  Price:   9.95"},
        {"X", 1, 1234.5, "Product No: X,  Qty: 1,  Price: 1234.50"},
        {"", 0, 0, "Product No: ,  Qty: 0,  Price:   0.00"},
        {"Neg", -2, -1.5, "Product No: Neg,  Qty: -2,  Price:  -1.50"},
    };
    for (const auto& c : cases) {
        OrderItem item;
        item.code = c.code;
        item.quantity = c.quantity;
        item.price = c.price;
        // The price takes at least six characters with two decimals: 9.95 gains two leading
        // blanks, -1.50 gains one, and 1234.50 needs seven and is kept whole.
        EXPECT_EQ(item_text(item).str(), c.line);
    }
    // The totals as review_order prints them.
    EXPECT_EQ(real_to_text(9.95 * 3, 6, 2).str(), " 29.85");
    EXPECT_EQ(real_to_text(1234.5, 6, 2).str(), "1234.50");
}

TEST(OrderCartText, TypedQuantitiesAndNoAnswers) {
    struct Q {
        const char* typed;
        std::int16_t quantity;
    } quantities[] = {
        {"3", 3},         {"2x5", 25},           {"abc", 0}, {"", 0}, {"32767", 32767},
        {"99999", 32767}, {"9999999999", 32767}, {"-4", 4}};
    // Only the digits count, so 2x5 gives 25 and -4 gives 4; no digits give 0, and a value above
    // 32767 stays at 32767 instead of wrapping.
    for (const auto& q : quantities) EXPECT_EQ(quantity_from_text(q.typed), q.quantity) << q.typed;
    struct N {
        const char* word;
        bool no;
    } words[] = {{"N", true}, {"NO", true}, {"", false}, {"Y", false}, {"Q", false}, {"YN", false}};
    for (const auto& w : words) EXPECT_EQ(answered_no(w.word), w.no) << w.word;
}

using OrderCartEdit = OrderTest;

TEST_F(OrderCartEdit, QuantityZeroDeletesAndBlanksKeep) {
    struct Case {
        const char* name;
        std::string keys;
        std::vector<std::string> codes;  // after the edit
        std::int16_t edit_number;
    } cases[] = {
        {"delete item 2", "2\r\r0\r\r", {"A", "C"}, 2},
        {"all blank", "2\r\r\r\r\r", {"A", "B", "C"}, 2},
        {"new code and price", "3\rZ\r\r7.5\r\r", {"A", "B", "Z"}, 3},
        {"return", "0\r", {"A", "B", "C"}, 0},
        {"past the last item", "9\r", {"A", "B", "C"}, 9},  // kept: the list is shown again
    };
    for (const auto& c : cases) {
        // The cart is global and add() appends at item_count, so without this the previous case's
        // items would stay in front.
        empty_cart();
        add("A", 1, 1);
        add("B", 2, 2);
        add("C", 3, 3);
        door.type_ahead = std::string_view(c.keys);
        edit_order_item();
        ASSERT_EQ(order_cart.item_count, static_cast<int>(c.codes.size())) << c.name;
        for (std::size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(order_cart.items[i].code.str(), c.codes[i]) << c.name;
        EXPECT_EQ(order_cart.edit_item_number, c.edit_number) << c.name;
        EXPECT_TRUE(door.type_ahead.empty()) << c.name;
    }
    // The total counts the items left.
    empty_cart();
    add("A", 1, 1);
    add("B", 2, 2);
    add("C", 3, 3);
    door.type_ahead = "2\r\r0\r\r";
    edit_order_item();
    // Item 0 leaves the items alone, so the total read after this second call is A and C only: 1*1
    // + 3*3 = 10.
    door.type_ahead = "0\r";
    edit_order_item();
    EXPECT_DOUBLE_EQ(order_cart.order_total, 10);
    EXPECT_EQ(order_cart.items[2].code.str(), "");  // the freed slot is empty
    EXPECT_EQ(order_cart.items[1].price, 3);
}

TEST_F(OrderCartEdit, NoToIsThisCorrectDropsTheOrderAndAsksAgain) {
    struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"N to the first question", "n\r"},
        {"N after two items", "\r3\rA\r\r1\r1\r3\rB\rno\rn\r"},
    };
    for (const auto& c : cases) {
        // In the second case A is complete and B has only its code when "no" is typed; the last n
        // answers the first question of the restarted order. The count of 0 shows that A went too.
        keys(c.keys);
        EXPECT_FALSE(order_menu()) << c.name;
        EXPECT_EQ(order_cart.item_count, 0) << c.name;
        EXPECT_EQ(order_cart.items[0].code.str(), "") << c.name;
        EXPECT_TRUE(store_session.quit_requested) << c.name;
    }
}

TEST_F(OrderCartEdit, TheTwentySixthItemIsRefused) {
    std::string k = "\r";
    for (int i = 1; i <= 25; ++i) k += "3\rITEM" + std::to_string(i) + "\r\r1\r2\r";
    k += "3\r\r";    // the 26th: refused before its code is asked, then a pause
    k += "4\r\r";    // the review still lists 25
    k += "q\r\r\r";  // no edit, create it
    // The script is 352 keys: 341 for the 25 items and 11 around them.
    keys(k);
    assign_text_file(card_form.order_file, dir_.file("ccorder.dat"));
    ASSERT_TRUE(order_menu());
    create_order();
    ASSERT_EQ(order_cart.item_count, 25);
    EXPECT_EQ(order_cart.items[24].code.str(), "ITEM25");
    std::string orders_text = orders();
    EXPECT_NE(orders_text.find("Product No: ITEM25,  Qty: 1,  Price:   2.00\r\n___"),
              std::string::npos)
        << orders_text;
    EXPECT_EQ(orders_text.find("ITEM26"), std::string::npos);
    EXPECT_TRUE(door.type_ahead.empty());
    EXPECT_TRUE(store_session.quit_requested);
}

}  // namespace
