// Card orders in process: the ccorder.dat record byte for byte, records appended one
// after the other into a file private to its owner, the ways create_order writes
// nothing, and a whole form typed with the debug log and the printer echo on: the card
// number and the expiry date reach neither.
#include "store/card_order.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "doorkit/io/caller_output.h"
#include "doorkit/util/heap_text.h"
#include "store/order_form.h"
#include "store/order_seal.h"
#include "tests/store/order_test_env.h"

namespace {

const std::string underscores(55, '_');

void fill_form() {
    card_form.card_holder = "Ann Caller";
    card_form.address_answers[0] = "12 Harbour Road";
    for (int i = 1; i < 5; ++i) card_form.address_answers[i] = "Not Used";
    card_form.phone = "603-555-0199";
    card_form.expiry = "0927";
    card_form.card_number = "4111-2222-3333-4444";
    card_form.card_number_again = "4111-2222-3333-4445";  // as edited on the list
    card_form.card_type = "Visa";
}

const std::string card_lines =
    "Ann Caller\r\n12 Harbour Road\r\nNot Used\r\nNot Used\r\nNot Used\r\nNot Used\r\n"
    "603-555-0199\r\n0927\r\n4111-2222-3333-4444\r\n4111-2222-3333-4445\r\nVisa\r\n"
    "I agree with the above\r\n";

using CardOrder = OrderTest;

TEST_F(CardOrder, RecordByteForByte) {
    struct Case {
        const char* name;
        int items;
        std::string item_lines;
    } cases[] = {
        {"no items", 0, ""},
        {"one item", 1, "Product No: WIDGET,  Qty: 3,  Price:   9.95\r\n"},
        {"two items", 2,
         "Product No: WIDGET,  Qty: 3,  Price:   9.95\r\nProduct No: Big crate,  Qty: 25,  "
         "Price: 1234.50\r\n"},
    };
    fill_form();
    for (const auto& c : cases) {
        empty_cart();
        if (c.items > 0) add("WIDGET", 3, 9.95);
        if (c.items > 1) add("Big crate", 25, 1234.5);
        TextFile f;
        assign_text_file(f, dir_.file("record.txt"));
        text_rewrite(f);
        write_order_record(f);
        text_close(f);
        ASSERT_EQ(io_result(), 0);
        std::string got = dir_.read("record.txt");
        while (!got.empty() && got.back() == '\x1A') got.pop_back();
        EXPECT_EQ(got, card_lines + c.item_lines + underscores + "\r\n") << c.name;
    }
}

// A department under a long directory gets its orders there, in the file its whole
// location names.
TEST_F(CardOrder, OrdersOfALongLocationLandInItsOwnFile) {
    const std::string sub = "orders/" + std::string(120, 'o') + "/" + std::string(120, 'r');
    dir_.mkdir(sub);
    store_config.departments[0].location = dir_.file(sub) + "\\";
    fill_form();
    assign_text_file(card_form.order_file, department_file("ccorder.dat").view());
    add("WIDGET", 1, 9.95);
    door.type_ahead = "\r\r";
    create_order();
    EXPECT_TRUE(card_form.order_written);
    std::string got = dir_.read(sub + "/ccorder.dat");
    while (!got.empty() && got.back() == '\x1A') got.pop_back();
    EXPECT_EQ(
        got, card_lines + "Product No: WIDGET,  Qty: 1,  Price:   9.95\r\n" + underscores + "\r\n");
}

TEST_F(CardOrder, CreateOrderAppendsToAPrivateFile) {
    fill_form();
    assign_text_file(card_form.order_file, department_file("ccorder.dat").view());
    add("WIDGET", 3, 9.95);
    const std::string one =
        card_lines + "Product No: WIDGET,  Qty: 3,  Price:   9.95\r\n" + underscores + "\r\n";
    for (int n = 1; n <= 2; ++n) {
        door.type_ahead = "\r\r";  // no edit; create it
        create_order();
        EXPECT_TRUE(card_form.order_written);
        std::string want;
        for (int i = 0; i < n; ++i) want += one;
        EXPECT_EQ(orders(), want);
    }
    struct stat st {};
    ASSERT_EQ(stat(dir_.file("ccorder.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file the sysop already has keeps its mode and its text; the record follows it.
    dir_.write("ccorder.dat", "old record\r\n\x1A");
    ASSERT_EQ(chmod(dir_.file("ccorder.dat").c_str(), 0640), 0);
    door.type_ahead = "n\ry\r";
    create_order();
    EXPECT_EQ(orders(), "old record\r\n" + one);
    ASSERT_EQ(stat(dir_.file("ccorder.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// With an order key the record is sealed into one line that holds no card detail in
// the clear and opens, with the secret key, into exactly the record written without one.
TEST_F(CardOrder, SealedOrdersOpenIntoTheUsualRecord) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(pk, sk);
    char b64[sodium_base64_ENCODED_LEN(crypto_box_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
    dir_.write("ORDERS.PUB", std::string(b64) + "\r\n");
    ASSERT_EQ(load_order_key(dir_.file("ORDERS.PUB")), "");

    fill_form();
    add("WIDGET", 3, 9.95);
    assign_text_file(card_form.order_file, department_file("ccorder.dat").view());
    door.type_ahead = "\r\r";
    create_order();
    forget_order_key();
    std::string line = orders();
    ASSERT_EQ(line.rfind("SEALED ", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(line.find("\r\n"), line.size() - 2);  // one line
    for (const char* clear : {"4111", "0927", "Ann Caller"})
        EXPECT_EQ(line.find(clear), std::string::npos) << clear;

    std::string text = line.substr(7, line.size() - 9);
    std::vector<unsigned char> sealed(text.size());
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string record(length - crypto_box_SEALBYTES, '\0');
    ASSERT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(record.data()), sealed.data(),
                                   length, pk, sk),
              0);
    EXPECT_EQ(record, order_record_text());
    EXPECT_EQ(record, card_lines + "Product No: WIDGET,  Qty: 3,  Price:   9.95\r\n" + underscores +
                          "\r\n");

    // A key file that is missing or holds no key is refused, never taken as "no key".
    EXPECT_NE(load_order_key(dir_.file("NONE.PUB")), "");
    dir_.write("BAD.PUB", "not a key\r\n");
    EXPECT_NE(load_order_key(dir_.file("BAD.PUB")), "");
    EXPECT_FALSE(order_sealing_on());
}

// Nodes ordering into one department at the same moment: every record whole.
TEST_F(CardOrder, NodesAppendingAtOnceKeepTheirRecordsWhole) {
    constexpr int nodes = 4;
    constexpr int rounds = 5;
    fill_form();
    assign_text_file(card_form.order_file, department_file("ccorder.dat").view());
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < nodes; ++n) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) < 0) _exit(2);  // all start when the gate opens
            card_form.card_holder = std::string_view("Node " + std::to_string(n));
            for (int i = 0; i < 20; ++i)
                add(std::string(30, static_cast<char>('A' + n)).c_str(), 1, 1);
            for (int r = 0; r < rounds; ++r) {
                door.type_ahead = "\r\r";
                create_order();
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // EOF opens the gate for every child at once
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir_.read("$door.err");
    }
    std::string all = orders();
    std::vector<int> seen(nodes, 0);
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find(underscores + "\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "a record without its end at " << pos;
        std::string rec = all.substr(pos, end + underscores.size() + 2 - pos);
        ASSERT_EQ(rec.rfind("Node ", 0), 0u) << rec;
        int n = rec[5] - '0';
        ASSERT_TRUE(n >= 0 && n < nodes) << rec;
        std::string want = "Node " + std::to_string(n) + card_lines.substr(card_lines.find("\r\n"));
        std::string item = "Product No: " + std::string(30, static_cast<char>('A' + n)) +
                           ",  Qty: 1,  Price:   1.00\r\n";
        for (int i = 0; i < 20; ++i) want += item;
        EXPECT_EQ(rec, want + underscores + "\r\n");
        ++seen[n];
        pos = end + underscores.size() + 2;
    }
    for (int n = 0; n < nodes; ++n) EXPECT_EQ(seen[n], rounds) << "node " << n;
}

TEST_F(CardOrder, CreateOrderWritesNothing) {
    struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"N to create it now", "\rn\r"},
        {"every item deleted while editing", "y\r1\r\r0\r\r0\r"},
    };
    fill_form();
    assign_text_file(card_form.order_file, department_file("ccorder.dat").view());
    for (const auto& c : cases) {
        empty_cart();
        card_form.order_written = false;
        add("WIDGET", 3, 9.95);
        door.type_ahead = std::string_view(c.keys);
        create_order();
        EXPECT_EQ(order_cart.item_count, 0) << c.name;
        EXPECT_FALSE(card_form.order_written) << c.name;
        EXPECT_FALSE(dir_.exists("ccorder.dat")) << c.name;
        EXPECT_TRUE(door.type_ahead.empty()) << c.name;
    }
}

TEST_F(CardOrder, SecretsReachNeitherTheDebugLogNorThePrinterButOtherAnswersDo) {
    setenv("DOOR_LPT1", dir_.file("printer.txt").c_str(), 1);
    save_heap_text(door.host_cfg.printer_port, "1");
    door.debug_log_name = dir_.file("DEBUG.OUT");
    open_debug_log();
    door.print_echo = true;
    store_config.address_prompts[0] = "Street";
    store_config.card_names = "Visa MasterCard";
    keys(
        "\r"  // the form's pause
        "Ann Caller\r12 Harbour Road\r603-555-0199\rVisa\r0927\r"
        "4111-2222-3333-4444\r4111-2222-3333-4444\r"
        "8\r\x1b"
        "4111-2222-3333-9999-8888\r"  // line 8 edited on the list: 24 characters kept
        "9\r\x1b"
        "Visa Platinum Rewards Gold\r"     // the card name edited: 26 characters kept
        "q\r\r\r"                          // accept, agree, correct
        "\r3\rWIDGET\r\r3\r9.95\rq\r\r\r"  // one item, no edit, create it
        "\r");                             // the thank-you's pause
    card_order();
    close_debug_log();
    door.print_echo = false;
    unsetenv("DOOR_LPT1");

    EXPECT_EQ(orders(),
              "Ann Caller\r\n12 Harbour Road\r\nNot Used\r\nNot Used\r\nNot Used\r\n"
              "Not Used\r\n603-555-0199\r\n0927\r\n"
              "4111-2222-3333-4444\r\n4111-2222-3333-9999-8888\r\nVisa Platinum Rewards Gold\r\n"
              "I agree with the above\r\nProduct No: WIDGET,  Qty: 3,  Price:   9.95\r\n" +
                  underscores + "\r\n");
    std::string debug = dir_.read("DEBUG.OUT");
    std::string printer = dir_.read("printer.txt");
    EXPECT_NE(debug.find("Thank you for your order!!!"), std::string::npos);
    EXPECT_NE(printer.find("Thank you for your order!!!"), std::string::npos);
    for (const char* secret : {"4111", "9999", "0927"}) {
        EXPECT_EQ(debug.find(secret), std::string::npos) << secret;
        EXPECT_EQ(printer.find(secret), std::string::npos) << secret;
    }
    // What is not a secret reaches the sysop's copies as the caller typed it.
    for (const char* typed : {"Ann Caller", "12 Harbour Road", "603-555-0199", "WIDGET"}) {
        EXPECT_NE(debug.find(typed), std::string::npos) << typed;
        EXPECT_NE(printer.find(typed), std::string::npos) << typed;
    }
}

}  // namespace
