/*
 * Builds the text of the mail-in form in files the caller has already opened and still has to
 * close. The head must be written before the descriptions, as both simply add lines to the form.
 */
#include "store/order_form.h"

#include "store/store_config.h"
#include "store/store_text.h"

namespace {

// The frame of the buyer's block: every line 65 characters.
constexpr std::string_view frame_lines[] = {
    "-----------------------------------------------------------------",
    "|                                                               |",
    "|    Name: ___________________________________________________  |",
    "|                                                               |",
    "| Address: ___________________________________________________  |",
    "|                                                               |",
    "|    City: _____________________ State:______Zip Code:________  |",
    "|                                                               |",
    "| Phone (REQUIRED)  (_____)________________________             |",
    "|                                                               |",
    "----------------------------------------------------------------|",
};

}  // namespace

Str<64> department_path(std::string_view name) {
    // department() asserts a number from 1 to 26, so a department must be chosen first; the
    // session's initial 0 fails.
    Str<64> path(department(store_session.current_department).location);
    // The location already ends with a backslash: "D1\" and "dept.scr" give "D1\dept.scr".
    path += name;
    return path;
}

void write_order_form_head(TextFile& form) {
    checked_write_line(form, "REMIT TO:");
    for (const auto& line : store_config.remit_to_lines) checked_write_line(form, line.view());
    checked_write_line(form, " ");
    // One title, three address lines, one spacer and these 11 make the 16.
    for (std::string_view line : frame_lines) checked_write_line(form, line);
}

void copy_descriptions(TextFile& descriptions, TextFile& form) {
    Str255 line;
    do {
        text_read_line(descriptions, line);
        // Checks the read before its line can reach the form.
        io_check();
        checked_write_line(form, line.view());
    } while (!text_eof(descriptions));
}
