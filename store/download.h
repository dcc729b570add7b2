// Main-menu item 3: the order form and price list, packed and sent to the caller.
#pragma once

void download_product_list();

// Removes the form and the archive that a download left on this node when its run ended
// without removing them (the door was killed); called once at the start of a call.
void remove_download_leftovers();
