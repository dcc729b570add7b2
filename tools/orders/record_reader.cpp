// Splitting an order file into records and reading each record's fields.
#include "tools/orders/record_reader.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orders {
namespace {

// Turns the lines of an order file into Record entries. read_order_file opens and, if asked, locks
// the file; read_records takes out Ctrl-Z bytes and feeds the lines to a Splitter, which gathers
// them in chunk_ until a rule closes the record, while a sealed line is a record by itself. Opened
// and clear records both go through parse_fields and so are held to the same form. Damaged ones
// stay in the list with their state and reason, and end must follow the last line so that an
// unfinished piece is kept too.
constexpr char kCtrlZ = 26;
const std::string kRule(55, '_');
constexpr std::string_view kAgreed = "I agree with the above";
constexpr int kDetailLines = 12;  // card holder .. "I agree with the above"

// The result points into the caller's text, which must outlive it.
std::string_view text_of(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// "  9.95", "1234.50", "-3.00" as cents; false when it is not such a number.
bool parse_money(std::string_view text, long long& cents) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::string s(text);
    // Without this test an empty text would pass the next check, since strtod would stop at its
    // very start.
    if (s.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return false;
    if (value > 1e13 || value < -1e13) return false;
    // The cast drops the fraction, so half a cent is added away from zero first: 9.95 * 100 may
    // come out just below 995 and would otherwise become 994. For -3.00 the sum is -300.5, which
    // gives -300.
    cents = static_cast<long long>(value * 100.0 + (value < 0 ? -0.5 : 0.5));
    return true;
}

bool parse_item(std::string_view line, Item& item) {
    constexpr std::string_view kProduct = "Product No: ";
    constexpr std::string_view kQty = ",  Qty: ";
    constexpr std::string_view kPrice = ",  Price: ";
    if (!line.starts_with(kProduct)) return false;
    // The marks are sought from the right, so a code that itself contains ",  Qty: " stays in one
    // piece. "Product No: A1,  Qty: 2,  Price:  9.95" gives code "A1", quantity 2 and 995 cents.
    std::size_t price = line.rfind(kPrice);
    if (price == std::string_view::npos) return false;
    std::size_t qty = line.rfind(kQty, price);
    if (qty == std::string_view::npos || qty < kProduct.size()) return false;
    item.code = std::string(line.substr(kProduct.size(), qty - kProduct.size()));
    std::string q(line.substr(qty + kQty.size(), price - qty - kQty.size()));
    char* end = nullptr;
    item.quantity = std::strtol(q.c_str(), &end, 10);
    if (q.empty() || end != q.c_str() + q.size()) return false;
    return parse_money(line.substr(price + kPrice.size()), item.price_cents);
}

// The fields of a record in the clear from its lines; false (why set) when the lines are
// not the door's.
bool parse_fields(const std::vector<std::string_view>& lines, Record& r) {
    // The least a record can have is 14 lines: 12 of details, one item and the rule. The size is
    // tested first because lines[11] and the fields below are read without further checks.
    if (lines.size() < kDetailLines + 2 || lines.back() != kRule || lines[11] != kAgreed) {
        r.why = "the record is not whole";
        return false;
    }
    r.card_holder = lines[0];
    for (int i = 0; i < 5; ++i) r.address[i] = lines[1 + i];
    r.phone = lines[6];
    r.expiry = lines[7];
    r.card_number = lines[8];
    r.card_number_again = lines[9];
    r.card_type = lines[10];
    r.items.clear();
    // The last line is the rule and is left out. On a bad item line the fields and earlier items
    // stay filled in, so callers must go by the record's state.
    for (std::size_t i = kDetailLines; i + 1 < lines.size(); ++i) {
        Item item;
        if (!parse_item(lines[i], item)) {
            r.why = "item line " + std::to_string(i + 1) + " of the record is not the door's";
            return false;
        }
        r.items.push_back(item);
    }
    return true;
}

// A last line without a line feed still counts, and a closing line feed adds no empty line after
// it; parse_fields relies on that to find the rule last.
std::vector<std::string_view> split_text(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
        lines.push_back(text_of(line));
        text.remove_prefix(line.size());
    }
    return lines;
}

class Splitter {
  public:
    Splitter(const SecretKey& key, FileRecords& out) : key_(key), out_(out) {}

    void line(const std::string& raw, long number) {
        std::string_view text = text_of(raw);
        if (text.starts_with(kSealedPrefix)) {
            // A sealed line ends any clear record still being gathered. That piece is added first,
            // so places keep the order of the file.
            flush_cut();
            sealed(raw, number);
            return;
        }
        // Only blank lines outside a record are dropped. Inside one, an empty line may be an
        // unused address line, and dropping it would shift every field after it.
        if (chunk_.empty() && text.empty()) return;  // blank lines between records
        if (chunk_.empty()) chunk_start_ = number;
        chunk_.push_back(raw);
        if (text == kRule) plain_chunk();
    }
    void end() { flush_cut(); }

  private:
    // The reference holds only until the next add, which may move the vector's records.
    Record& add(long first_line) {
        Record& r = out_.records.emplace_back();
        r.place = static_cast<long>(out_.records.size());
        r.first_line = first_line;
        return r;
    }

    void sealed(const std::string& raw, long number) {
        Record& r = add(number);
        r.line_count = 1;
        r.raw = raw;
        r.is_sealed = true;
        if (!key_.loaded()) {
            r.state = RecordState::sealed;
            return;
        }
        std::string text, why;
        if (!key_.open(text_of(raw).substr(kSealedPrefix.size()), text, why)) {
            r.state = RecordState::unopened;
            r.why = "the sealed record " + why;
            return;
        }
        std::vector<std::string_view> lines = split_text(text);
        if (!parse_fields(lines, r)) {
            r.state = RecordState::cut;
            r.why = "the sealed record: " + r.why;
            return;
        }
        // Moved only now, because lines points into text until parse_fields has copied the fields
        // out.
        r.text = std::move(text);
    }

    // Lines up to a rule: one record, or a cut piece and the whole record after it (the
    // last "I agree" line tells where a record that follows a cut one begins).
    void plain_chunk() {
        std::vector<std::string_view> lines;
        for (const std::string& l : chunk_) lines.push_back(text_of(l));
        std::size_t begin = 0;
        for (std::size_t i = lines.size(); i-- > 0;) {
            if (lines[i] == kAgreed) {
                if (i + 1 >= kDetailLines) begin = i + 1 - kDetailLines;
                break;
            }
        }
        if (begin > 0) {
            emit_plain(0, begin, true);
            emit_plain(begin, chunk_.size(), false);
        } else {
            emit_plain(0, chunk_.size(), false);
        }
        chunk_.clear();
    }

    void emit_plain(std::size_t from, std::size_t to, bool cut) {
        Record& r = add(chunk_start_ + static_cast<long>(from));
        r.line_count = static_cast<long>(to - from);
        std::vector<std::string_view> lines;
        for (std::size_t i = from; i < to; ++i) {
            r.raw += chunk_[i];
            lines.push_back(text_of(chunk_[i]));
        }
        if (cut) {
            r.state = RecordState::cut;
            r.why = "the record is not whole";
            return;
        }
        if (!parse_fields(lines, r)) {
            r.state = RecordState::cut;
            return;
        }
        // The record in the clear as the door writes it, whatever line ends the file has.
        for (std::string_view l : lines) r.text += std::string(l) + "\r\n";
    }

    // Lines that no rule closed become a cut record, so they keep a place and their bytes instead
    // of vanishing.
    void flush_cut() {
        if (chunk_.empty()) return;
        emit_plain(0, chunk_.size(), true);
        chunk_.clear();
    }

    const SecretKey& key_;
    FileRecords& out_;
    std::vector<std::string> chunk_;
    long chunk_start_ = 0;
};

}  // namespace

long long Record::total_cents() const {
    long long total = 0;
    for (const Item& i : items) total += i.total_cents();
    return total;
}

void read_records(InputFile& in, const SecretKey& key, FileRecords& out) {
    out.present = true;
    Splitter splitter(key, out);
    std::string line;
    while (in.next_line(line)) {
        // The door appends before a closing Ctrl-Z (it ends a DOS text); one in the middle
        // (files joined by hand) is passed over, so no order after it is ever missed or
        // dropped when the file is written again.
        out.closing_ctrl_z = false;
        if (line.find(kCtrlZ) != std::string::npos) {
            line.erase(std::remove(line.begin(), line.end(), kCtrlZ), line.end());
            out.closing_ctrl_z = true;
            // A Ctrl-Z alone on the last line leaves nothing behind; passed on, it would count as
            // an empty line of a record still being gathered.
            if (line.empty()) continue;
        }
        splitter.line(line, in.line_number());
    }
    if (!in.error().empty()) out.error = in.error();
    // Runs after a failed read as well, so the lines that did arrive are kept as a cut record.
    splitter.end();
}

FileRecords read_order_file(const std::string& path, const SecretKey& key, bool locked) {
    constexpr int kLockWaitMillis = 30000;
    FileRecords out;
    out.path = path;
    InputFile in;
    if (!in.open(path)) {
        if (!in.missing()) out.error = in.error();
        return out;
    }
    // When the lock is not had within 30 seconds the result has no records, just as for an empty
    // file, so callers must look at error first.
    if (locked && !in.lock_shared(kLockWaitMillis)) {
        out.error = in.error();
        return out;
    }
    read_records(in, key, out);
    return out;
}

// "12-34 567" gives "4567"; with four digits or fewer all of them are returned.
std::string last_four_digits(const std::string& card_number) {
    std::string digits;
    for (char c : card_number)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits.size() > 4 ? digits.substr(digits.size() - 4) : digits;
}

std::string money_text(long long cents) {
    bool negative = cents < 0;
    // Negating as an unsigned number also works for the smallest long long, which has no positive
    // counterpart. -305 becomes 305 and then "-3.05".
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(cents)
                                    : static_cast<unsigned long long>(cents);
    std::string frac = std::to_string(v % 100);
    if (frac.size() < 2) frac = "0" + frac;
    return (negative ? "-" : "") + std::to_string(v / 100) + "." + frac;
}

}  // namespace orders
