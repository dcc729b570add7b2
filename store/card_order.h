// Main-menu item 5: the credit card order form, and the order record it appends to the
// department's "ccorder.dat".
#pragma once

#include <string>

#include "doorkit/util/str.h"
#include "doorkit/util/text_file.h"

struct CardOrderForm {
    Str<60> card_holder;
    Str<60> address_answers[5];
    Str<32> phone;  // kept between orders of one call
    // Asked for with 15 and 19 characters; the verification list's edits take up to 32,
    // and what they take is kept whole.
    Str<32> card_type;
    Str<4> expiry;
    Str<32> card_number;
    Str<32> card_number_again;
    bool agreed = false;
    bool order_written = false;  // create_order appended this form's record
    TextFile order_file;         // bound to the department's ccorder.dat before the cart runs
};

extern CardOrderForm card_form;

void card_order();
// Called by the order menu when the caller ends the cart with items in it.
void create_order();
// The lines of one order record, CR LF after each, as appended to ccorder.dat.
std::string order_record_text();
// Appends the record to file: as it is, or sealed into one line (order_seal.h).
void write_order_record(TextFile& file);
