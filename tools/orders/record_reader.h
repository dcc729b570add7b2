// The order records of one file as the door appends them: in the clear, 12 lines of card
// details ("I agree with the above" the last), one line per item ("Product No: CODE,
// Qty: N,  Price: P") and a rule of 55 underscores, CR LF after each; or sealed, one
// line "SEALED " and base64. Ctrl-Z bytes (a DOS text's closing one, or one left by joining files)
// are passed over. Every record keeps its bytes as they are in the file, so the filing commands
// move them untouched.
#pragma once

#include <string>
#include <vector>

#include "tools/orders/input_file.h"
#include "tools/orders/seal_key.h"

namespace orders {

struct Item {
    std::string code;
    long quantity = 0;
    long long price_cents = 0;
    long long total_cents() const { return price_cents * quantity; }
};

enum class RecordState {
    whole,     // read (opened, when sealed) and every line as the door writes it
    sealed,    // sealed, and no key was given to open it
    cut,       // not whole: a file cut by hand, lines missing or not the door's
    unopened,  // sealed, and it does not open with the key given
};

struct Record {
    long place = 0;       // 1-based place in its file
    long first_line = 0;  // 1-based line in its file
    long line_count = 0;
    std::string raw;  // the bytes in the file, line ends included
    bool is_sealed = false;
    RecordState state = RecordState::whole;
    std::string why;   // for cut and unopened
    std::string text;  // the record in the clear (opened when sealed), for whole ones

    std::string card_holder;
    std::string address[5];
    std::string phone, expiry, card_number, card_number_again, card_type;
    std::vector<Item> items;

    long long total_cents() const;
};

struct FileRecords {
    std::string path;
    bool present = false;         // the file exists (a department without orders has none)
    std::string error;            // a failed read: nothing after it is known
    bool closing_ctrl_z = false;  // the text ended with a Ctrl-Z (others are passed over)
    std::vector<Record> records;
};

// Reads path (a missing file is no error: present stays false). key may be unloaded.
// locked: under the doors' append locks, shared (false: the caller holds them already).
FileRecords read_order_file(const std::string& path, const SecretKey& key, bool locked = true);
// The same over a file already open (standard input).
void read_records(InputFile& in, const SecretKey& key, FileRecords& out);

// The last four digits of a card number ("" when it holds none).
std::string last_four_digits(const std::string& card_number);
// Cents as "1234.50".
std::string money_text(long long cents);

}  // namespace orders
