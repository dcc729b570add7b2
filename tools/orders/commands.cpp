// The commands: each reads the book it needs, prints, and says by its exit code whether
// everything was read and done.
#include "tools/orders/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/orders/filing.h"
#include "tools/orders/order_book.h"
#include "tools/orders/writers.h"

namespace orders {
namespace {

// Tests the half-open range [from, to), which must lie within s. An empty range is false, which is
// how is_order_number refuses a number with a part missing, such as "2-".
bool all_digits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The book of the files asked for: the store's, or the files named. False (after saying
// why) when there is no store to read.
bool open_book(const Options& o, const SecretKey& key, Which which, OrderBook& book) {
    if (!o.files.empty()) {
        book.departments = named_files(o.files);
        // A file named is meant to be there.
        for (const DepartmentFiles& d : book.departments) {
            // The filed orders can be read without a live file, so its absence is no reason to
            // stop.
            if (which == Which::filed_orders) continue;
            if (::access(d.live.c_str(), F_OK) != 0) {
                complain(d.live + ": " + std::strerror(errno));
                return false;
            }
        }
    } else {
        std::string error;
        if (!store_departments(o.config, book.departments, error)) {
            complain(error);
            return false;
        }
    }
    // Trouble met while reading does not make this false: it collects in book.problems and
    // book.read_failed, which finish turns into an exit code.
    fill_book(book, key, which);
    return true;
}

bool load_key(const Options& o, SecretKey& key) {
    // No key named counts as success with key left unloaded: the command goes on and sealed
    // records stay sealed. Only a key that was named and cannot be loaded stops it.
    if (o.key.empty()) return true;
    std::string error;
    if (key.load(o.key, error)) return true;
    complain(error);
    return false;
}

// The problems on standard error; the exit code they make.
int finish(const OrderBook& book, bool written) {
    for (const std::string& p : book.problems) complain(p);
    if (!written) {
        complain("standard output cannot be written");
        return kExitFailed;
    }
    // Tested before the problems, so a book with both a failed read and problems exits 2, not 1.
    if (book.read_failed) return kExitFailed;
    return book.problems.empty() ? kExitOk : kExitPartial;
}

Which which_of(const Options& o) {
    return o.filed ? Which::filed_orders : Which::open_orders;
}

// What filing or merging did: its messages on standard output, its errors on standard
// error; the exit code says whether all of it went.
int report_filing(const FilingResult& result) {
    std::string text;
    for (const std::string& m : result.messages) text += m + "\n";
    bool written = write_out(text);
    for (const std::string& e : result.errors) complain(e);
    if (!written) complain("standard output cannot be written");
    // Files may already have been rewritten by now, so lost messages give 1 here, where finish
    // gives 2 for lost output.
    return result.errors.empty() && written ? kExitOk : kExitPartial;
}

}  // namespace

void complain(const std::string& message) {
    std::fprintf(stderr, "quorval-orders: %s\n", message.c_str());
}

bool write_out(const std::string& text) {
    std::size_t done = 0;
    // One write may take only part of the bytes: with 100 to send and 60 taken, the next call
    // starts at byte 60 with 40 left. Empty text succeeds without a call.
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        // A signal that came before anything was sent is no failure; the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Checks the shape only and converts nothing, so a long run of digits cannot overflow. In "2-n3-1"
// first is 1, rest is 2 and finds the 'n', second is 4 with "3" before it, and rest moves to 5 for
// the last "1". "2-5" skips the middle step; "2-5-1" fails because its second dash is not a digit.
bool is_order_number(const std::string& text) {
    std::size_t first = text.find('-');
    if (first == std::string::npos || !all_digits(text, 0, first)) return false;
    std::size_t rest = first + 1;
    if (rest < text.size() && text[rest] == 'n') {
        std::size_t second = text.find('-', rest);
        if (second == std::string::npos || !all_digits(text, rest + 1, second)) return false;
        rest = second + 1;
    }
    return all_digits(text, rest, text.size());
}

int run_list(const Options& o) {
    SecretKey key;
    OrderBook book;
    if (!load_key(o, key) || !open_book(o, key, which_of(o), book)) return kExitFailed;
    return finish(book, write_out(list_table(book.orders)));
}

int run_show(const Options& o) {
    SecretKey key;
    OrderBook book;
    if (o.numbers.size() != 1) {
        complain("show takes one order number (as list prints it)");
        return kExitFailed;
    }
    if (!load_key(o, key) || !open_book(o, key, which_of(o), book)) return kExitFailed;
    const Order* order = find_order(book, o.numbers[0]);
    if (!order) {
        complain(o.numbers[0] + ": no such order");
        return kExitFailed;
    }
    const Record& r = *order->record;
    const std::string where = order->file->path + ":" + std::to_string(r.first_line);
    // The exit code speaks for this one record; problems found elsewhere in the book are not
    // printed.
    switch (r.state) {
        case RecordState::whole:
            // A plain record's own bytes; a sealed one's opened text.
            return write_out(r.is_sealed ? r.text : r.raw) ? kExitOk : kExitFailed;
        case RecordState::sealed:
            complain(where + ": sealed; give the secret key (-k) to open it");
            return kExitPartial;
        case RecordState::unopened:
        case RecordState::cut:
            complain(where + ": " + r.why + "; as it is in the file:");
            // The bytes go out as they stand, but even a good write exits 1, since the record was
            // not readable in full.
            return write_out(r.raw) ? kExitPartial : kExitFailed;
    }
    // Reached only by a state that has no case above, with nothing printed.
    return kExitFailed;
}

int run_export(const Options& o) {
    // Refused before any file is opened; the choice further down relies on this when it takes
    // whatever is not csv as json.
    if (o.format != "csv" && o.format != "json") {
        complain("export takes --format csv or --format json");
        return kExitFailed;
    }
    SecretKey key;
    OrderBook book;
    if (!load_key(o, key) || !open_book(o, key, which_of(o), book)) return kExitFailed;
    ExportOptions options{o.masked};
    std::string text =
        o.format == "csv" ? csv_export(book.orders, options) : json_export(book.orders, options);
    return finish(book, write_out(text));
}

int run_report(const Options& o) {
    SecretKey key;
    OrderBook open_book_, filed_book;
    if (!load_key(o, key) || !open_book(o, key, Which::open_orders, open_book_)) return kExitFailed;
    // Copying the departments makes both books cover the same files without looking them up a
    // second time.
    filed_book.departments = open_book_.departments;
    fill_book(filed_book, key, Which::filed_orders);
    // finish takes a single book, so the filed side's problems and read failure are folded into
    // the open one; a failed read on either side then exits 2.
    for (const std::string& p : filed_book.problems) open_book_.problems.push_back(p);
    open_book_.read_failed = open_book_.read_failed || filed_book.read_failed;
    return finish(open_book_, write_out(report_text(open_book_, filed_book)));
}

int run_done(const Options& o) {
    if (o.numbers.empty()) {
        complain("done takes the numbers of the orders to file away (as list prints them)");
        return kExitFailed;
    }
    OrderBook book;
    // Stays unloaded: filing moves a record's raw bytes, so a sealed one goes without being
    // opened.
    SecretKey no_key;
    if (!open_book(o, no_key, Which::open_orders, book)) return kExitFailed;
    // All numbers are checked before anything moves: given 2-1 and 2-9 with no 2-9 in the book,
    // 2-1 stays put too. No locks are held yet, so file_orders looks for the orders again once it
    // has them.
    for (const std::string& n : o.numbers) {
        const Order* order = find_order(book, n);
        if (!order) {
            complain(n + ": no such order; nothing filed");
            return kExitFailed;
        }
        if (order->record->state == RecordState::cut) {
            complain(n + ": " + order->file->path + ":" +
                     std::to_string(order->record->first_line) + ": not whole; nothing filed");
            return kExitFailed;
        }
    }
    // It must get this same book, not a copy: file_orders matches orders to departments by
    // address.
    return report_filing(file_orders(book, o.numbers));
}

int run_merge(const Options& o) {
    OrderBook book;
    SecretKey no_key;
    if (!open_book(o, no_key, Which::open_orders, book)) return kExitFailed;
    return report_filing(merge_side_files(book));
}

int run_open(const std::string& secret_path, const std::string& order_path) {
    SecretKey key;
    std::string error;
    if (!key.load(secret_path, error)) {
        complain(error);
        return kExitFailed;
    }
    InputFile in;
    if (order_path.empty()) {
        in.use_stdin();
    } else if (!in.open(order_path)) {
        complain(in.error());
        return kExitFailed;
    }
    int status = kExitOk;
    std::string line, out;
    bool written = true;
    while (in.next_line(line)) {
        std::string_view body(line);
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
        if (!body.starts_with(kSealedPrefix)) {
            out += line;
        } else {
            std::string record, why;
            if (key.open(body.substr(kSealedPrefix.size()), record, why)) {
                out += record;
            } else {
                complain("line " + std::to_string(in.line_number()) + ": " + why);
                status = kExitPartial;
            }
        }
        // Writing out in pieces keeps memory bounded on a long input. After one failed write the
        // && stops further ones, but reading goes on, so later lines that will not open are still
        // named.
        if (out.size() >= 65536) {
            written = written && write_out(out);
            out.clear();
        }
    }
    written = written && write_out(out);
    // next_line is false at the end and on a failure alike; error() tells them apart. Text from
    // before the failure may already be out.
    if (!in.error().empty()) {
        complain(in.error());
        return kExitFailed;
    }
    if (!written) {
        complain("standard output cannot be written");
        return kExitFailed;
    }
    return status;
}

int run_keygen(const std::string& public_path, const std::string& secret_path) {
    std::string error;
    if (make_key_pair(public_path, secret_path, error)) return kExitOk;
    complain(error + "; no key file written");
    return kExitPartial;
}

}  // namespace orders
