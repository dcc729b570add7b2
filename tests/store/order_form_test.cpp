// ORDER.FRM byte for byte: the remit-to lines, the 65-character frame and the product
// descriptions after line 16, whatever shape "describ.lst" has; and department file
// names with room for the longest location.
#include "store/order_form.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/video/screen.h"
#include "store/download.h"
#include "tests/store/order_test_env.h"

namespace {

// Checks the order form and the paths behind it by running the store's own routines on files in
// the test's private directory. The layout test builds the form from a describ.lst and compares
// its bytes with this fixed head plus the expected descriptions. The download test drives the
// product list dialogue with the helper programs absent, then reads the outcome from the screen
// cells and the directory. The paths come from the first department's location through
// department_file().
const std::string head =
    "REMIT TO:\r\n"
    "Quorval Goods\r\n"
    "1 Harbour Road\r\n"
    "Portsmouth NH 03801\r\n"
    " \r\n"
    "-----------------------------------------------------------------\r\n"
    "|                                                               |\r\n"
    "|    Name: ___________________________________________________  |\r\n"
    "|                                                               |\r\n"
    "| Address: ___________________________________________________  |\r\n"
    "|                                                               |\r\n"
    "|    City: _____________________ State:______Zip Code:________  |\r\n"
    "|                                                               |\r\n"
    "| Phone (REQUIRED)  (_____)________________________             |\r\n"
    "|                                                               |\r\n"
    "----------------------------------------------------------------|\r\n";

using OrderForm = OrderTest;

TEST_F(OrderForm, LaidOutByteForByte) {
    struct Case {
        const char* name;
        std::string describ;
        std::string after_head;
    } cases[] = {
        {"two lines and Ctrl-Z", "One\r\nTwo two\r\n\x1A", "One\r\nTwo two\r\n"},
        {"no Ctrl-Z, no last line end", "One\r\nTwo", "One\r\nTwo\r\n"},
        {"empty: one empty line", "", "\r\n"},
        {"only Ctrl-Z", "\x1A", "\r\n"},
        {"a long line is cut to 255", std::string(300, 'x') + "\r\nEnd\r\n",
         std::string(255, 'x') + "\r\nEnd\r\n"},
        {"code page 437 kept", "\xB0\xB1\xB2 \x9B 5\r\n", "\xB0\xB1\xB2 \x9B 5\r\n"},
    };
    // These three values are spelled out in head after "REMIT TO:", so the two must change
    // together.
    store_config.remit_to_lines[0] = "Quorval Goods";
    store_config.remit_to_lines[1] = "1 Harbour Road";
    store_config.remit_to_lines[2] = "Portsmouth NH 03801";
    for (const auto& c : cases) {
        dir_.write("describ.lst", c.describ);
        TextFile in, out;
        assign_text_file(in, department_file("describ.lst").view());
        text_reset(in);
        ASSERT_EQ(io_result(), 0);
        assign_text_file(out, department_file("ORDER.FRM").view());
        text_rewrite(out);
        ASSERT_EQ(io_result(), 0);
        write_order_form_head(out);
        // Copying stops at Ctrl-Z, ends an unfinished last line with CR LF, writes one empty line
        // for empty input, and drops the 45 characters past 255 of the long line.
        copy_descriptions(in, out);
        text_close(out);
        text_close(in);
        ASSERT_EQ(io_result(), 0);
        // Read only after both files are closed, so that buffered output is on disk. Trailing
        // Ctrl-Z bytes are then dropped, so the comparison holds with or without an end mark.
        std::string form = dir_.read("ORDER.FRM");
        while (!form.empty() && form.back() == '\x1A') form.pop_back();
        EXPECT_EQ(form, head + c.after_head) << c.name;
    }
}

TEST_F(OrderForm, DepartmentPathsKeepLongLocations) {
    // 3 + 36 + 1 = 40 characters, the most the configuration reader keeps of a location; with
    // ORDER26.ZIP the path is 51.
    const std::string forty = "C:\\" + std::string(36, 'D') + "\\";
    ASSERT_EQ(forty.size(), 40u);
    store_config.departments[0].location = forty;
    for (const char* name : {"ccorder.dat", "describ.lst", "ORDER26.ZIP", "prices.lst"})
        EXPECT_EQ(department_file(name).str(), forty + name);
}

std::string local_screen() {
    std::string text;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) text += static_cast<char>(video::cell_at(r, c).ch);
        // The line end after each row keeps a search from matching text that runs across two rows.
        text += '\n';
    }
    return text;
}

TEST_F(OrderForm, ExecFailureIsToldAndKeepsTheForm) {
    dir_.mkdir("UTIL");  // holds neither program
    // Set directly rather than parsed, so the closing separator has to be supplied here.
    store_config.utility_dir = dir_.file("UTIL") + "/";
    dir_.write("describ.lst", "D\r\n");
    dir_.write("prices.lst", "P\r\n");
    door.pcb_sys.raw[pcbsys::display] = '-';  // the caller's output mirrored locally
    door.local_echo = true;
    door.type_ahead = "Z\r\r";  // Zmodem; the error's pause
    download_product_list();
    std::string screen = local_screen();
    // DOS error 2 is "file not found".
    EXPECT_NE(screen.find("DOS Error  #2 "), std::string::npos) << screen;
    EXPECT_NE(screen.find("An Error has occured, Please notify the SYSOP"), std::string::npos);
    EXPECT_TRUE(dir_.exists("ORDER.FRM"));
    EXPECT_TRUE(door.type_ahead.empty());
}

}  // namespace
