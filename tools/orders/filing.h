// Filing orders away and folding side files in, beside running doors. Each file is
// taken as a door takes it to append (a whole-file lock), and as a sysop's script takes
// it: flock first, then the open-file-description lock, in that order, and only once
// the file held is the one its name names. The moved records are appended to
// ccorder.done (on the disk) before the live file is replaced whole (a temporary file
// beside it, fsync, rename), so a failure leaves an order in both places, never in none.
#pragma once

#include <string>
#include <vector>

#include "tools/orders/order_book.h"

namespace orders {

struct FilingResult {
    std::vector<std::string> messages;  // what was done, one line each
    std::vector<std::string> errors;    // what was not
};

// Moves the orders numbered into ccorder.done beside their live file and folds the
// side files of every department touched into its ccorder.dat. The numbers must name
// orders of book (read before, without the locks); they are found again under the locks.
FilingResult file_orders(const OrderBook& book, const std::vector<std::string>& numbers);
// Folds every department's side files into its ccorder.dat.
FilingResult merge_side_files(const OrderBook& book);

// How long a file held by a door or a script is waited for.
constexpr int kLockWaitMillis = 30000;

}  // namespace orders
