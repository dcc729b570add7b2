#include "store/order_form.h"

#include "store/store_config.h"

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

void write(TextFile& file, std::string_view line) {
    text_write_line(file, line);
    io_check();
}

}  // namespace

void write_order_form_head(TextFile& form) {
    write(form, "REMIT TO:");
    for (const auto& line : store_config.remit_to_lines) write(form, line.view());
    write(form, " ");
    for (std::string_view line : frame_lines) write(form, line);
}

void copy_descriptions(TextFile& descriptions, TextFile& form) {
    Str255 line;
    do {
        text_read_line(descriptions, line);
        io_check();
        write(form, line.view());
    } while (!text_eof(descriptions));
}
