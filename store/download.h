// Main-menu item 3: the order form and price list, packed and sent to the caller.
#pragma once

void download_product_list();
