// Reading a store's order files into the book.
#include "tools/orders/order_book.h"

namespace orders {
namespace {

void note_problems(OrderBook& book, const FileRecords& f) {
    if (!f.error.empty()) {
        book.problems.push_back(f.error);
        book.read_failed = true;
    }
    for (const Record& r : f.records) {
        std::string where = f.path + ":" + std::to_string(r.first_line) + ": ";
        if (r.state == RecordState::cut || r.state == RecordState::unopened)
            book.problems.push_back(where + r.why);
        else if (r.state == RecordState::sealed)
            book.problems.push_back(where + "sealed; no secret key given (-k) to open it");
    }
}

void add_file(OrderBook& book, const SecretKey& key, const DepartmentFiles& d, int node,
              const std::string& path) {
    if (path.empty()) return;  // the department's directory is missing: no orders
    const FileRecords& f = book.files.emplace_back(read_order_file(path, key));
    note_problems(book, f);
    for (const Record& r : f.records)
        book.orders.push_back({order_number(d.number, node, r.place), &d, &f, node, &r});
}

}  // namespace

// Department 2, node 5, place 3 gives "2-n5-3"; node 0 gives "2-3".
std::string order_number(int department, int node, long place) {
    std::string n = std::to_string(department) + "-";
    if (node > 0) n += "n" + std::to_string(node) + "-";
    return n + std::to_string(place);
}

void fill_book(OrderBook& book, const SecretKey& key, Which which) {
    for (const DepartmentFiles& d : book.departments) {
        if (which == Which::filed_orders) {
            add_file(book, key, d, 0, d.done);
            continue;
        }
        add_file(book, key, d, 0, d.live);
        for (const SideFile& s : d.side) add_file(book, key, d, s.node, s.path);
    }
}

const Order* find_order(const OrderBook& book, const std::string& number) {
    // The text must match exactly, so "02-3" does not find order "2-3".
    for (const Order& o : book.orders)
        if (o.number == number) return &o;
    return nullptr;
}

}  // namespace orders
