// All the orders of a store (or of the files named) read into one book: every record
// with its order number, and every record that is not whole noted with its file and
// line. The order number is the record's place: "D-K" for the K-th record of
// department D's ccorder.dat, "D-nN-K" for the K-th of node N's side file beside it.
// Both stay the same while orders are only appended.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tools/orders/record_reader.h"
#include "tools/orders/store_files.h"

namespace orders {

struct Order {
    std::string number;
    const DepartmentFiles* department = nullptr;
    const FileRecords* file = nullptr;
    int node = 0;  // the side file's node; 0 for ccorder.dat (or ccorder.done)
    const Record* record = nullptr;
};

struct OrderBook {
    std::vector<DepartmentFiles> departments;
    std::deque<FileRecords> files;      // stable addresses for the orders' pointers
    std::vector<Order> orders;          // department by department, each file oldest first
    std::vector<std::string> problems;  // "FILE:LINE: what", one per record not whole
    bool read_failed = false;           // a file could not be read to its end
};

enum class Which { open_orders, filed_orders };

// Reads the departments' files: the live and side files, or the filed ones.
void fill_book(OrderBook& book, const SecretKey& key, Which which);

// The order with this number, or nullptr.
const Order* find_order(const OrderBook& book, const std::string& number);

// The number an order of a department's file has at place K (node 0: ccorder.dat).
std::string order_number(int department, int node, long place);

}  // namespace orders
