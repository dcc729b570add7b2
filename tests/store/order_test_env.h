// In-process set-up for the order tests: a LOCAL call with no screen, the store's first
// department in a private directory, and the caller's keys fed from a file through the
// sysop's input-file route (as many keys as a whole form needs).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "doorkit/host/door_state.h"
#include "doorkit/io/local_console.h"
#include "doorkit/util/text_file.h"
#include "store/card_order.h"
#include "store/order_cart.h"
#include "store/store_config.h"
#include "store/store_text.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

class OrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        deadline_.emplace("the whole test (a form waiting for keys that never come?)", 120);
        setenv("DOOR_CONSOLE", "none", 1);
        static bool console = false;
        if (!console) init_local_console();
        console = true;
        door.local_mode = true;
        door.local_connection = true;
        door.exit_pending = false;
        door.print_echo = false;
        door.user_name = "ANN CALLER";
        clear_store_config();
        store_config.department_count = 1;
        store_config.departments[0].location = dept_dir();
        store_session.current_department = 1;
        empty_cart();
        card_form = CardOrderForm{};
    }
    void TearDown() override {
        if (door.input_file_active) text_close(door.input_file);
        door.input_file_active = false;
        door.type_ahead.clear();
        deadline_.reset();
    }
    std::string dept_dir() const { return dir_.path() + "/"; }

    // The caller's keys, read one by one by the key wait until they run out.
    void keys(const std::string& k) {
        dir_.write("keys.txt", k);
        assign_text_file(door.input_file, dir_.file("keys.txt"));
        text_reset(door.input_file);
        ASSERT_EQ(io_result(), 0);
        door.input_file_active = true;
    }
    // Fills the cart directly: code, quantity, price.
    static void add(const char* code, std::int16_t quantity, Real price) {
        OrderItem& item = order_cart.items[order_cart.item_count++];
        item.code = code;
        item.quantity = quantity;
        item.price = price;
    }
    std::string orders() const {
        std::string s = dir_.read("ccorder.dat");
        while (!s.empty() && s.back() == '\x1A') s.pop_back();
        return s;
    }

    qtest::TempDir dir_;
    std::optional<qtest::Deadline> deadline_;
};
