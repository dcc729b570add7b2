// The order tool's commands, each over the options main() has read.
#pragma once

#include <string>
#include <vector>

namespace orders {

struct Options {
    std::string command;
    std::string config = "QUORVAL.CNF";  // -c
    std::string key;                     // -k
    std::string format;                  // export --format
    bool masked = false;                 // export --masked
    bool filed = false;                  // --done: the filed orders
    std::vector<std::string> numbers;    // order numbers (show, done)
    std::vector<std::string> files;      // order files named directly
};

// Exit codes: 0 done in full; 1 done, but a record was not whole, sealed without a key
// or would not open, or an order could not be filed; 2 nothing done (bad arguments, an
// input that cannot be read, output that cannot be written).
constexpr int kExitOk = 0;
constexpr int kExitPartial = 1;
constexpr int kExitFailed = 2;

int run_list(const Options& o);
int run_show(const Options& o);
int run_export(const Options& o);
int run_done(const Options& o);
int run_merge(const Options& o);
int run_report(const Options& o);
// quorval-orders open SECRET_FILE [ORDER_FILE]: the file with its sealed lines opened.
int run_open(const std::string& secret_path, const std::string& order_path);
int run_keygen(const std::string& public_path, const std::string& secret_path);

// Whether an argument is an order number ("2-5", "2-n3-1").
bool is_order_number(const std::string& text);

// Writes to standard output; false when it cannot (a full disk, a closed pipe).
bool write_out(const std::string& text);
void complain(const std::string& message);

}  // namespace orders
