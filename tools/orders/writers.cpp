// The list, the exports and the report.
#include "tools/orders/writers.h"

#include <cstdio>
#include <map>

#include "platform/video/cp437.h"

namespace orders {
namespace {

// Cut or pad a text (UTF-8 of CP437, one glyph per source byte) to width glyphs.
std::string cell(const std::string& cp437, std::size_t width, bool right = false) {
    // The cut is made on the CP437 bytes, before conversion. One byte is one glyph there, while
    // its UTF-8 form may take several, so cutting afterwards could split a character and miscount
    // the columns. The cut is never longer than width, so the subtraction below cannot wrap.
    std::string cut = cp437.substr(0, width);
    std::string pad(width - cut.size(), ' ');
    std::string text = utf8_of_cp437(cut);
    return right ? pad + text : text + pad;
}

std::string state_name(const Record& r) {
    switch (r.state) {
        case RecordState::whole:
            return "open";
        case RecordState::sealed:
            return "sealed";
        case RecordState::cut:
            return "not whole";
        case RecordState::unopened:
            return "unopened";
    }
    return "";
}

// The order's fields as (name, value) pairs, in the columns' order.
std::vector<std::pair<std::string, std::string>> order_fields(const Order& o,
                                                              const ExportOptions& options) {
    // An order's record, department and file are all read through pointers here, so none may be
    // null, not even for the header row.
    const Record& r = *o.record;
    // The fields read from the record's contents are filled only for a whole record. Otherwise
    // they stay as empty strings instead of being dropped, so every order gives the same columns.
    const bool known = r.state == RecordState::whole;
    std::vector<std::pair<std::string, std::string>> f = {
        {"number", o.number},
        {"department", std::to_string(o.department->number)},
        {"department_name", o.department->name},
        {"file", o.file->path},
        {"line", std::to_string(r.first_line)},
        {"state", state_name(r)},
        {"card_holder", known ? r.card_holder : ""},
    };
    for (int i = 0; i < 5; ++i)
        f.push_back({"address_" + std::to_string(i + 1), known ? r.address[i] : ""});
    f.push_back({"phone", known ? r.phone : ""});
    // Masking changes the column count: one column takes the place of two. Header and rows agree
    // only because both come from this function with the same options.
    if (options.masked) {
        f.push_back({"card_last_four", known ? last_four_digits(r.card_number) : ""});
    } else {
        f.push_back({"expiry", known ? r.expiry : ""});
        f.push_back({"card_number", known ? r.card_number : ""});
    }
    f.push_back({"card_type", known ? r.card_type : ""});
    // The empty text of an order that is not whole is what json_export turns into null.
    f.push_back({"order_total", known ? money_text(r.total_cents()) : ""});
    return f;
}

// These names, the values of item_values and the four blanks csv_export adds to a row without
// items must keep the same count and order.
const char* kItemColumns[] = {"product", "quantity", "price", "item_total"};

// json_export writes the last three values without quotes, so they must remain plain JSON numbers.
std::vector<std::string> item_values(const Item& i) {
    return {i.code, std::to_string(i.quantity), money_text(i.price_cents),
            money_text(i.total_cents())};
}

}  // namespace

std::string utf8_of_cp437(const std::string& bytes) {
    std::string out;
    // The bytes are taken as unsigned: as negative chars, those from 0x80 up would pass the test
    // for ASCII below.
    for (unsigned char b : bytes) {
        // Control bytes as they are; 0xFF as the no-break space it stands for in text.
        char32_t c = b < 0x80 ? b : b == 0xFF ? char32_t{0x00A0} : video::cp437_glyph(b);
        video::append_utf8(out, c);
    }
    return out;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        out.push_back(c);
        // A quote inside the field is doubled: 5" disk becomes "5"" disk".
        if (c == '"') out.push_back('"');
    }
    return out + "\"";
}

std::string json_string(const std::string& utf8) {
    std::string out = "\"";
    // Unsigned again, so that the bytes of a multi-byte UTF-8 character pass through unchanged
    // instead of comparing below 0x20 as negative values.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string list_table(const std::vector<Order>& orders) {
    // 12 + 1 + 18 + 1 + 24 + 1 + 5 + 1 + 10 + 1 + 4: 78 columns. An order number is
    // never cut (one of a large store may push its row to the right).
    std::string out = cell("Order", 12) + " " + cell("Department", 18) + " " +
                      cell("Card holder", 24) + " " + cell("Items", 5, true) + " " +
                      cell("Total", 10, true) + " " + "Card" + "\n";
    for (const Order& o : orders) {
        const Record& r = *o.record;
        std::string dept = std::to_string(o.department->number) + " " + o.department->name;
        // The length is tested before subtracting because sizes are unsigned: for a number of 14
        // characters, 12 - 14 would wrap to a huge count of blanks.
        out += o.number + std::string(o.number.size() < 12 ? 12 - o.number.size() : 0, ' ') + " " +
               cell(dept, 18) + " ";
        if (r.state == RecordState::whole) {
            out += cell(r.card_holder, 24) + " " + cell(std::to_string(r.items.size()), 5, true) +
                   " " + cell(money_text(r.total_cents()), 10, true) + " " +
                   last_four_digits(r.card_number);
        } else {
            out += "(" + state_name(r) + ", line " + std::to_string(r.first_line) + ")";
        }
        // Trailing blanks of short rows go.
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "\n";
    }
    return out;
}

// The order's fields are repeated on each of its item rows. An order of three items shows
// order_total three times, so sums over the rows should use item_total.
std::string csv_export(const std::vector<Order>& orders, const ExportOptions& options) {
    std::string out;
    auto row = [&out](const std::vector<std::string>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += ",";
            out += csv_field(utf8_of_cp437(values[i]));
        }
        out += "\r\n";
    };
    // The header, from the fields of a blank order.
    DepartmentFiles no_department;
    // The blank order points at these locals, which must outlive it. Only the field names are
    // used, so their values do not matter.
    FileRecords no_file;
    Record no_record;
    Order blank{"", &no_department, &no_file, 0, &no_record};
    std::vector<std::string> header;
    for (const auto& f : order_fields(blank, options)) header.push_back(f.first);
    for (const char* c : kItemColumns) header.push_back(c);
    row(header);
    for (const Order& o : orders) {
        std::vector<std::string> base;
        for (const auto& f : order_fields(o, options)) base.push_back(f.second);
        // An order without items, or not whole, still gets one row, with its item columns empty,
        // so it does not vanish from the export.
        if (o.record->items.empty() || o.record->state != RecordState::whole) {
            std::vector<std::string> values = base;
            values.resize(base.size() + 4);
            row(values);
            continue;
        }
        for (const Item& i : o.record->items) {
            std::vector<std::string> values = base;
            for (const std::string& v : item_values(i)) values.push_back(v);
            row(values);
        }
    }
    return out;
}

std::string json_export(const std::vector<Order>& orders, const ExportOptions& options) {
    std::string out = "[";
    bool first = true;
    for (const Order& o : orders) {
        out += first ? "\n  {" : ",\n  {";
        first = false;
        for (const auto& [name, value] : order_fields(o, options)) {
            out += json_string(name) + ": ";
            // The fields written as bare numbers are picked by name, so renaming one in
            // order_fields would turn it into a quoted string.
            if (name == "department" || name == "line")
                out += value;
            else if (name == "order_total")
                out += value.empty() ? "null" : value;  // a number, as the items' prices
            else
                out += json_string(utf8_of_cp437(value));
            // A comma may follow every field because the items array always comes after the last
            // one.
            out += ", ";
        }
        out += "\"items\": [";
        bool first_item = true;
        for (const Item& i : o.record->items) {
            // Items of a record that is not whole are left out. An empty array can therefore also
            // mean an order without items; the state field tells them apart.
            if (o.record->state != RecordState::whole) break;
            out += first_item ? "" : ", ";
            first_item = false;
            std::vector<std::string> v = item_values(i);
            out += "{\"product\": " + json_string(utf8_of_cp437(v[0])) + ", \"quantity\": " + v[1] +
                   ", \"price\": " + v[2] + ", \"item_total\": " + v[3] + "}";
        }
        out += "]}";
    }
    // With no orders the result is [] on one line.
    return out + (first ? "]\n" : "\n]\n");
}

std::string report_text(const OrderBook& open_book, const OrderBook& filed_book) {
    struct Figures {
        long orders = 0;
        long quantity = 0;
        long long cents = 0;
    };
    struct Line {
        Figures open, done;
    };
    // department -> product -> figures; product "" holds the department's orders.
    std::map<int, std::map<std::string, Line>> table;
    Line store;
    auto add = [&](const OrderBook& book, bool filed) {
        for (const Order& o : book.orders) {
            const Record& r = *o.record;
            if (r.state != RecordState::whole) continue;
            // The department's entry is made only once a whole order is found, so a department
            // without one in either book gets no lines in the report.
            auto& dept = table[o.department->number];
            // This reference stays valid while the loop below adds products, because inserting
            // into a std::map does not move its other entries.
            Figures& whole = filed ? dept[""].done : dept[""].open;
            Figures& all = filed ? store.done : store.open;
            // Orders are counted outside the item loop, so one without items still counts.
            ++whole.orders;
            ++all.orders;
            for (const Item& i : r.items) {
                Figures& p = filed ? dept[i.code].done : dept[i.code].open;
                p.quantity += i.quantity;
                p.cents += i.total_cents();
                whole.quantity += i.quantity;
                whole.cents += i.total_cents();
                all.quantity += i.quantity;
                all.cents += i.total_cents();
            }
        }
    };
    add(open_book, false);
    add(filed_book, true);
    auto figures = [](const Figures& f) {
        return cell(std::to_string(f.quantity), 8, true) + " " +
               cell(money_text(f.cents), 12, true);
    };
    // The columns take 30, 8, 12, 8 and 12 glyphs with a blank between them, 74 in all; the rows
    // below must keep these widths.
    std::string out = cell("Department / product", 30) + " " + cell("Open qty", 8, true) + " " +
                      cell("Open total", 12, true) + " " + cell("Done qty", 8, true) + " " +
                      cell("Done total", 12, true) + "\n";
    for (const DepartmentFiles& d : open_book.departments) {
        // Looked up with find, as indexing would create an empty entry and print a department that
        // has no orders.
        auto it = table.find(d.number);
        if (it == table.end()) continue;
        const Line& whole = it->second[""];
        out += cell(std::to_string(d.number) + " " + d.name, 30) + " " + figures(whole.open) + " " +
               figures(whole.done) + "\n";
        // The 13 blanks cover the open total's column and the blank before it, so the second count
        // falls under Done qty.
        out += cell("  orders", 30) + " " + cell(std::to_string(whole.open.orders), 8, true) +
               cell("", 13) + " " + cell(std::to_string(whole.done.orders), 8, true) + "\n";
        // The map keeps its keys sorted, so products come out in the order of their codes' text:
        // 10 before 9.
        for (const auto& [code, line] : it->second) {
            // The empty key's figures are already printed as the department's own line.
            if (code.empty()) continue;
            out +=
                cell("  " + code, 30) + " " + figures(line.open) + " " + figures(line.done) + "\n";
        }
    }
    // These totals were added up item by item along with the departments' figures, not summed from
    // the printed lines.
    out += cell("Store", 30) + " " + figures(store.open) + " " + figures(store.done) + "\n";
    out += cell("  orders", 30) + " " + cell(std::to_string(store.open.orders), 8, true) +
           cell("", 13) + " " + cell(std::to_string(store.done.orders), 8, true) + "\n";
    return out;
}

}  // namespace orders
