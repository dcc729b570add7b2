// ORDER.FRM: the printable mail-in order form written for the product list download:
// the remit-to address, a framed block for the buyer, then the department's product
// descriptions.
#pragma once

#include <string_view>

#include "doorkit/util/str.h"
#include "doorkit/util/text_file.h"

// Writes lines 1 to 16 of the form (the address and the frame) to an open file.
void write_order_form_head(TextFile& form);
// Copies every line of an open descriptions file to the form (at least one line).
void copy_descriptions(TextFile& descriptions, TextFile& form);
