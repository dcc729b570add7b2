// Main-menu item 5: the credit card order form, and the order record it appends.
#pragma once

void card_order();
void create_order();
