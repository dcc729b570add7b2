// What the order tool prints: the list (a table of 80 columns), the export for a
// spreadsheet or an accounting program (CSV by RFC 4180, one row per item; JSON, an
// array of orders each with its items) and the report of counts and totals. The
// records' text is code page 437, as the door keeps it; these outputs are UTF-8.
#pragma once

#include <string>
#include <vector>

#include "tools/orders/order_book.h"

namespace orders {

std::string list_table(const std::vector<Order>& orders);

struct ExportOptions {
    bool masked = false;  // the card number as its last four digits, no expiry
};
std::string csv_export(const std::vector<Order>& orders, const ExportOptions& options);
std::string json_export(const std::vector<Order>& orders, const ExportOptions& options);

// Per department and per product number: items and totals of the open orders and of
// the filed ones, then the store's totals.
std::string report_text(const OrderBook& open_book, const OrderBook& filed_book);

// Code page 437 bytes as UTF-8.
std::string utf8_of_cp437(const std::string& bytes);
// One CSV field, quoted when it holds a comma, a double quote, CR or LF.
std::string csv_field(const std::string& text);
// A JSON string literal.
std::string json_string(const std::string& utf8);

}  // namespace orders
