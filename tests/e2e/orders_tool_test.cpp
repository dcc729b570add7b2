// quorval-orders, the sysop's order desk, as a sysop runs it over a store of three
// departments with plain and sealed records, a node's side file and a cut record:
// the list, one record shown, the exports read back by python3's csv and json modules,
// the report's totals, orders filed away while a door's append runs in a loop, side
// files folded in, bad input with its message and exit code, and the key pair (made
// whole or not at all, never replacing a file).
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/caller_pty.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// TOOLS_DIR must be a quoted string macro set by the build, because it is joined to the name as
// adjacent string literals.
const std::string kTool = TOOLS_DIR "/quorval-orders";

// Base64 turns four characters into at most three bytes, so a buffer as long as the text is always
// large enough. The output is then cut to the length the decoder reports. Spaces and line ends are
// skipped, so a key file can be passed with its final newline.
std::vector<unsigned char> from_base64(const std::string& text) {
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// The line the door appends for a record sealed with the public key in pub_text.
std::string sealed_line(const std::string& pub_text, const std::string& record) {
    // A sealed box uses a fresh one-time key pair for each call, so the same record gives a
    // different line each time. Tests therefore compare what the tool opens, not the sealed text.
    // The box is crypto_box_SEALBYTES longer than the record.
    std::vector<unsigned char> pk = from_base64(pub_text);
    std::vector<unsigned char> sealed(record.size() + crypto_box_SEALBYTES);
    crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(record.data()),
                    record.size(), pk.data());
    // The encoded length from libsodium counts the closing NUL, which the resize below drops
    // again. For 148 sealed bytes that is 201 with the NUL and 200 characters in the line.
    std::string b64(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    return "SEALED " + b64 + "\r\n";
}

// Takes the key pair through its whole use: made once, refused a second time, used to open a mixed
// file, then replaced by a foreign key that must fail. The record is sealed here with libsodium
// directly, so the tool is checked against the library and not against itself.
TEST(OrdersTool, KeyPairThenSealedRecordsOpenIntoTheUsualLayout) {
    // sodium_init returns 1 when the library was initialised earlier in the process, so any value
    // from 0 up is success.
    ASSERT_GE(sodium_init(), 0);
    qtest::TempDir dir;
    ASSERT_EQ(qtest::run_program({kTool, "keygen", "ORDERS.PUB", "orders.key"}, dir.path()), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("orders.key").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. The secret key must be readable
    // and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string out;
    EXPECT_NE(qtest::run_program({kTool, "keygen", "ORDERS.PUB", "orders.key"}, dir.path(), &out),
              0)
        << "an existing key pair must never be replaced";

    const std::string before = "Old Buyer\r\nPlain record\r\n" + std::string(55, '_') + "\r\n";
    const std::string record =
        "Ann Caller\r\n4111-2222-3333-4444\r\n" + std::string(55, '_') + "\r\n";
    dir.write("ccorder.dat", before + sealed_line(dir.read("ORDERS.PUB"), record) + "\x1A");
    ASSERT_EQ(qtest::run_program({kTool, "open", "orders.key", "ccorder.dat"}, dir.path(), &out), 0)
        << out;
    // Opening swaps the sealed line for its record and passes everything else through byte for
    // byte, including the plain record in front and the closing Ctrl-Z.
    EXPECT_EQ(out, before + record + "\x1A");

    // Another sysop's key opens nothing.
    ASSERT_EQ(qtest::run_program({kTool, "keygen", "OTHER.PUB", "other.key"}, dir.path()), 0);
    EXPECT_EQ(qtest::run_program({kTool, "open", "other.key", "ccorder.dat"}, dir.path(), &out), 1);
    EXPECT_NE(out.find("line 4: cannot be opened with this key"), std::string::npos) << out;
    // The plain record in this file has no card number, so these digits could come only from the
    // sealed one.
    EXPECT_EQ(out.find("4111"), std::string::npos);
}

// ---- the order desk ----

const std::string kRule(55, '_');

// The price is kept as text so that the padding reaches the file unchanged, and a record that is
// shown can be compared byte for byte.
struct ItemSpec {
    std::string code;
    int quantity;
    std::string price;  // as the door writes it: right-aligned in 6 with 2 decimals
};

std::string order_record(const std::string& holder, const std::vector<ItemSpec>& items,
                         const std::string& card = "4111-2222-3333-4444") {
    std::string r;
    for (const std::string& line :
         {holder, std::string("12 Harbour Road"), std::string("Not Used"),
          std::string("Portsmouth NH 03801"), std::string("Not Used"), std::string("Not Used"),
          std::string("603-555-0199"), std::string("0927"), card, card, std::string("Visa"),
          std::string("I agree with the above")})
        r += line + "\r\n";
    for (const ItemSpec& i : items)
        r += "Product No: " + i.code + ",  Qty: " + std::to_string(i.quantity) +
             ",  Price: " + i.price + "\r\n";
    return r + kRule + "\r\n";
}

// What a run printed: its exit code, standard output and standard error apart.
struct ToolRun {
    // Holds -1 until a run has ended, so a result that was not filled in cannot pass for success.
    int code = -1;
    std::string out, err;
};

// Runs the tool through a shell to keep its two output streams apart. Both land in run.out and
// run.err inside the test's directory and are overwritten by the next run, so a test must take
// what it needs from one result before starting another.
ToolRun run_tool(const qtest::TempDir& dir, const std::vector<std::string>& args,
                 const std::string& redirect = "", int timeout_ms = 30000) {
    // After -c, the first argument becomes $0, the path that run.err and run.out are built from;
    // the tool and its arguments form "$@" and need no quoting. The redirect is pasted in as shell
    // text and comes last, so ">/dev/full" wins over the earlier output file. With exec, the exit
    // code is the tool's own.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "exec \"$@\" 2>\"$0.err\" >\"$0.out\" " + redirect,
                                     dir.file("run"), kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun r;
    std::string ignored;
    r.code = qtest::run_program(argv, dir.path(), &ignored, timeout_ms);
    r.out = dir.read("run.out");
    r.err = dir.read("run.err");
    return r;
}

// The store: Books (D1), Games, "Toys" (D2) and Tools (D3). D1 holds a plain and a
// sealed order and a closing Ctrl-Z; D2 a plain order and a record cut by hand at the
// end, and node 2's side file with one order; D3 one sealed order whose holder's name
// has a code page 437 letter and whose product codes need CSV quoting.
struct Store {
    // Removed with the fixture, so every test starts from its own store and may file or merge
    // orders freely.
    qtest::TempDir dir;
    // The bytes of the record without its end, kept so tests can check that the tool shows and
    // preserves them exactly.
    std::string cut_record;

    Store() {
        // The key pair has to come first, since its public half seals the records below. EXPECT is
        // used because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(run_tool(dir, {"keygen", "ORDERS.PUB", "orders.key"}).code, 0);
        std::string config;
        // The configuration is read by position, one value per line: the 3 is the number of
        // departments and is followed by that many pairs of name and location. Two locations are
        // odd on purpose: "D2\" ends in a backslash, and "d3" differs in case from the directory
        // D3 made below, yet the tests expect both to be found.
        for (const char* l : {"Interrupt", "Order Desk BBS",
                              "Ann",       "Sysop",
                              "",          "H1",
                              "H2",        "H3",
                              "1",         "Street",
                              "NUL",       "UTIL",
                              "R1",        "R2",
                              "R3",        "VM",
                              "3",         "Books",
                              "D1",        "Games, \"Toys\"",
                              "D2\\",      "Tools",
                              "d3",        "SEAL=ORDERS.PUB"})
            config += std::string(l) + "\r\n";
        dir.write("QUORVAL.CNF", config);
        const std::string pub = dir.read("ORDERS.PUB");
        dir.write("D1/ccorder.dat",
                  order_record("John Doe", {{"BOOK-1", 2, "  9.95"}}) +
                      sealed_line(pub, order_record("Mary Roe", {{"BOOK-2", 1, " 20.00"},
                                                                 {"BOOK-1", 1, "  9.95"}})) +
                      "\x1A");
        std::string whole = order_record("Al Cut", {{"GAME", 9, "  5.50"}});
        // Cutting before the expiry line leaves the record without card, items or closing rule.
        // Its items therefore cannot count in any total.
        cut_record = whole.substr(0, whole.find("0927\r\n"));  // seven lines
        dir.write("D2/ccorder.dat",
                  order_record("Carl Buyer", {{"GAME", 3, "  5.50"}}) + cut_record);
        dir.write("D2/ccorder.n2", order_record("Sam Side", {{"GAME", 1, "  5.50"}}));
        // The space after \x89 also ends the hex escape. The items come to 1234.50 + 2 x 3.25 =
        // 1241.00, and the card number is grouped with spaces where the others have dashes. The
        // file has no closing Ctrl-Z.
        dir.write("D3/CCORDER.DAT",
                  sealed_line(pub, order_record(
                                       "Zo\x89 Tess",
                                       {{"SAW", 1, "1234.50"}, {"NAIL \"10cm\", box", 2, "  3.25"}},
                                       "5500 0000 0000 0004")));
        // Sets a known mode whatever the umask is, so later checks can tell whether filing and
        // merging keep it.
        for (const char* f :
             {"D1/ccorder.dat", "D2/ccorder.dat", "D2/ccorder.n2", "D3/CCORDER.DAT"})
            chmod(dir.file(f).c_str(), 0600);
    }
};

// Splits at line feeds only, so a line of a CRLF file keeps its carriage return at the end. A
// final line feed adds no empty line: "a\nb\n" gives two.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The name
// with the accented letter has one byte more than it has columns, so size() would measure its row
// too wide.
std::size_t glyphs(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A line without a space is returned whole, because find then gives npos.
std::string first_word(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// Lists the same store with and without the secret key. The numbering and the count of rows must
// be equal in both, as a sealed order keeps its place even when it cannot be read.
TEST(OrderDesk, ListsEveryOrderOfTheStoreInEightyColumnsWithTheLastFourDigits) {
    Store s;
    ToolRun r = run_tool(s.dir, {"-k", "orders.key", "list"});
    EXPECT_EQ(r.code, 1) << r.err;  // the cut record
    std::vector<std::string> rows = lines_of(r.out);
    // One heading and six orders.
    ASSERT_EQ(rows.size(), 7u) << r.out;
    std::vector<std::string> numbers;
    for (std::size_t i = 1; i < rows.size(); ++i) numbers.push_back(first_word(rows[i]));
    // A number is the department and the order's place in its file. An order in a side file has
    // the node between them: 2-n2-1 is the first order in the n2 file of department 2.
    EXPECT_EQ(numbers, (std::vector<std::string>{"1-1", "1-2", "2-1", "2-2", "2-n2-1", "3-1"}));
    for (const std::string& row : rows) EXPECT_LE(glyphs(row), 80u) << row;
    EXPECT_NE(rows[2].find("1 Books"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("Mary Roe"), std::string::npos) << rows[2];
    // The total is 20.00 + 9.95, and 4444 is the end of the card number.
    EXPECT_NE(rows[2].find("  2      29.95 4444"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("2 Games, \"Toys\""), std::string::npos) << rows[3];
    EXPECT_NE(rows[4].find("(not whole, line 15)"), std::string::npos) << rows[4];
    EXPECT_NE(rows[6].find("Zo\u00eb Tess"), std::string::npos) << rows[6];
    // The total is 1234.50 + 2 x 3.25. The last four digits must be found in a number grouped with
    // spaces too.
    EXPECT_NE(rows[6].find("1241.00 0004"), std::string::npos) << rows[6];
    EXPECT_EQ(r.out.find("4111"), std::string::npos) << "a whole card number in the list";
    // Files are named as the configuration's locations map them, here relative.
    EXPECT_EQ(r.err, "quorval-orders: D2/ccorder.dat:15: the record is not whole\n");

    // Without the key the sealed orders are listed as sealed, each one said.
    r = run_tool(s.dir, {"list"});
    // Orders that stay sealed make the exit code 1, as the cut record does, though the list itself
    // is printed.
    EXPECT_EQ(r.code, 1);
    rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 7u) << r.out;
    EXPECT_NE(rows[2].find("(sealed, line 15)"), std::string::npos) << rows[2];
    EXPECT_NE(rows[6].find("(sealed, line 1)"), std::string::npos) << rows[6];
    EXPECT_NE(r.err.find("D1/ccorder.dat:15: sealed; no secret key given (-k) to open it"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("D3/CCORDER.DAT:1: sealed"), std::string::npos) << r.err;
}

TEST(OrderDesk, ShowPrintsOneWholeRecordAsTheDoorWroteIt) {
    Store s;
    ToolRun r = run_tool(s.dir, {"-k", "orders.key", "show", "1-2"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The opened record comes out without anything added, neither a heading nor the file's Ctrl-Z.
    EXPECT_EQ(r.out, order_record("Mary Roe", {{"BOOK-2", 1, " 20.00"}, {"BOOK-1", 1, "  9.95"}}));
    // A plain record needs no key, even in a store whose configuration names one for sealing.
    r = run_tool(s.dir, {"show", "2-n2-1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, order_record("Sam Side", {{"GAME", 1, "  5.50"}}));

    // Exit code 1 stands for an order that exists but cannot be shown whole, 2 for a request that
    // names no order. The cut record is still printed on standard output, with its message on
    // standard error.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
        std::string out;
    } cases[] = {
        {{"show", "1-2"}, 1, ":15: sealed; give the secret key (-k) to open it", ""},
        {{"show", "2-2"}, 1, ":15: the record is not whole; as it is in the file:", s.cut_record},
        {{"show", "9-1"}, 2, "9-1: no such order", ""},
        {{"show"}, 2, "show takes one order number", ""},
    };
    for (const Case& c : cases) {
        r = run_tool(s.dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

// python3 reads the export back with its own csv and json modules and prints each
// order's number, holder, card field, item count, the sum of its items' totals (in
// cents) and its order total.
const char* kReadBack = R"(import csv, json, sys
kind, path = sys.argv[1], sys.argv[2]
orders = {}
if kind == "csv":
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            o = orders.setdefault(row["number"], [row["card_holder"], row.get("card_number", row.get("card_last_four")), 0, 0, row["order_total"], row["state"]])
            if row["product"]:
                o[2] += 1
                o[3] += round(float(row["item_total"]) * 100)
                assert round(float(row["price"]) * 100) * int(row["quantity"]) == round(float(row["item_total"]) * 100)
else:
    with open(path, encoding="utf-8") as f:
        for order in json.load(f):
            items = order["items"]
            orders[order["number"]] = [order["card_holder"], order.get("card_number", order.get("card_last_four")), len(items), sum(round(i["item_total"] * 100) for i in items), "" if order["order_total"] is None else "%.2f" % order["order_total"], order["state"]]
for number, o in orders.items():
    print("|".join([number] + [str(v) for v in o]))
)";

TEST(OrderDesk, ExportsReadBackByCsvAndJsonReadersWithTheRecordsTotals) {
    Store s;
    s.dir.write("read_back.py", kReadBack);
    // One row per order: number, holder, card, number of items, sum of the item totals in cents,
    // order total and state. For 1-1, 2 x 9.95 gives 1990 and 19.90. The cut record keeps its row
    // with empty fields, so a reader of the export can see that something is there.
    const std::string all =
        "1-1|John Doe|4111-2222-3333-4444|1|1990|19.90|open\n"
        "1-2|Mary Roe|4111-2222-3333-4444|2|2995|29.95|open\n"
        "2-1|Carl Buyer|4111-2222-3333-4444|1|1650|16.50|open\n"
        "2-2|||0|0||not whole\n"
        "2-n2-1|Sam Side|4111-2222-3333-4444|1|550|5.50|open\n"
        "3-1|Zo\u00eb Tess|5500 0000 0000 0004|2|124100|1241.00|open\n";
    std::string masked = all;
    // The loop ends because the four digits put in do not contain the number searched for. Each
    // pass removes one occurrence.
    for (std::size_t p; (p = masked.find("4111-2222-3333-4444")) != std::string::npos;)
        masked.replace(p, 19, "4444");
    masked.replace(masked.find("5500 0000 0000 0004"), 19, "0004");
    // Both formats must give the same rows, with and without the mask. The script takes the full
    // card field when there is one and the last four digits otherwise, so one expected text serves
    // each pair.
    for (const std::string format : {"csv", "json"}) {
        for (bool mask : {false, true}) {
            SCOPED_TRACE(format + (mask ? " masked" : ""));
            std::vector<std::string> args = {"-k", "orders.key", "export", "--format", format};
            if (mask) args.push_back("--masked");
            ToolRun r = run_tool(s.dir, args);
            EXPECT_EQ(r.code, 1) << r.err;  // the cut record is reported
            EXPECT_NE(r.err.find(":15: the record is not whole"), std::string::npos) << r.err;
            s.dir.write("export." + format, r.out);
            std::string parsed;
            ASSERT_EQ(qtest::run_program({"python3", s.dir.file("read_back.py"), format,
                                          s.dir.file("export." + format)},
                                         s.dir.path(), &parsed),
                      0)
                << parsed << r.out;
            // Comparing the whole text also catches a missing, extra or reordered order.
            EXPECT_EQ(parsed, mask ? masked : all) << r.out;
            if (mask) {
                EXPECT_EQ(r.out.find("4111"), std::string::npos);
                // The expiry is not among the fields the script prints, so the raw export is
                // searched for it.
                EXPECT_EQ(r.out.find("0927"), std::string::npos) << "the expiry in a masked export";
            }
        }
    }
    // Quoting by RFC 4180: the product code's comma and quotes, the department's too.
    ToolRun r = run_tool(s.dir, {"-k", "orders.key", "export", "--format", "csv"});
    // A field with a comma or a quote is wrapped in quotes and its inner quotes are doubled. The
    // last number is the item total, 2 x 3.25.
    EXPECT_NE(r.out.find(",\"NAIL \"\"10cm\"\", box\",2,3.25,6.50\r\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(",\"Games, \"\"Toys\"\"\","), std::string::npos) << r.out;
}

// The report's row for a department or a product: its open and done quantities and
// totals, as words.
std::vector<std::string> report_row(const std::string& report, const std::string& label) {
    // The label must start the line and be followed by a space. Product labels therefore include
    // their indent, and "  GAME" cannot match a department's row. The first match wins, which
    // matters for rows that each department repeats.
    for (const std::string& line : lines_of(report)) {
        if (line.rfind(label + " ", 0) != 0) continue;
        std::istringstream in(line.substr(label.size()));
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        return words;
    }
    // An empty result means no such row, which fails any comparison with expected words.
    return {};
}

// Totals are checked before and after two orders are filed. Filing must move quantities and money
// from the open columns to the done ones and leave their sum alone: 1287.45 + 25.40 = 1312.85.
TEST(OrderDesk, ReportCountsAndTotalsOpenAndFiledOrders) {
    Store s;
    ToolRun r = run_tool(s.dir, {"-k", "orders.key", "report"});
    EXPECT_EQ(r.code, 1) << r.err;
    using Words = std::vector<std::string>;
    // Two orders: 2 x 9.95 = 19.90 and 29.95, four pieces in all.
    EXPECT_EQ(report_row(r.out, "1 Books"), (Words{"4", "49.85", "0", "0.00"})) << r.out;
    // BOOK-1 is summed across the plain and the sealed order, 2 + 1 pieces at 9.95.
    EXPECT_EQ(report_row(r.out, "  BOOK-1"), (Words{"3", "29.85", "0", "0.00"})) << r.out;
    // Three pieces from the main file and one from the node's side file, at 5.50 each. The cut
    // record adds nothing.
    EXPECT_EQ(report_row(r.out, "  GAME"), (Words{"4", "22.00", "0", "0.00"})) << r.out;
    // The departments together: 4 + 4 + 3 pieces, and 49.85 + 22.00 + 1241.00.
    EXPECT_EQ(report_row(r.out, "Store"), (Words{"11", "1312.85", "0", "0.00"})) << r.out;

    // Both orders are plain, so no key is given. One of them lies in a side file, which has to be
    // folded in as part of filing.
    r = run_tool(s.dir, {"done", "1-1", "2-n2-1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "filed 1-1\nfiled 2-n2-1\n");
    r = run_tool(s.dir, {"-k", "orders.key", "report"});
    EXPECT_EQ(report_row(r.out, "1 Books"), (Words{"2", "29.95", "2", "19.90"})) << r.out;
    EXPECT_EQ(report_row(r.out, "  BOOK-1"), (Words{"1", "9.95", "2", "19.90"})) << r.out;
    EXPECT_EQ(report_row(r.out, "  GAME"), (Words{"3", "16.50", "1", "5.50"})) << r.out;
    EXPECT_EQ(report_row(r.out, "Store"), (Words{"8", "1287.45", "3", "25.40"})) << r.out;
    // Each department may have such a row; the helper returns the first, which belongs to Books
    // with one order open and one filed.
    EXPECT_EQ(report_row(r.out, "  orders"), (Words{"1", "1"})) << "Books' orders";

    // The filed ones, listed; the live file keeps the cut record, the mode and the Ctrl-Z.
    r = run_tool(s.dir, {"list", "--done"});
    std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_NE(rows[1].find("John Doe"), std::string::npos);
    EXPECT_NE(rows[2].find("Sam Side"), std::string::npos);
    // The cut record must survive a rewrite of its file byte for byte, since it may be all that is
    // left of an order.
    EXPECT_EQ(s.dir.read("D2/ccorder.dat"),
              order_record("Carl Buyer", {{"GAME", 3, "  5.50"}}) + s.cut_record);
    EXPECT_EQ(s.dir.read("D2/ccorder.n2"), "") << "folded into ccorder.dat";
    EXPECT_EQ(s.dir.read("D1/ccorder.dat").back(), '\x1A');
    // The two .done files are new here, so they must be created private and not take their mode
    // from the umask.
    for (const char* f : {"D1/ccorder.dat", "D1/ccorder.done", "D2/ccorder.done"}) {
        struct stat st {};
        ASSERT_EQ(stat(s.dir.file(f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

// Merging renumbers orders, so the tool has to say what each one is now called.
TEST(OrderDesk, MergeFoldsTheSideFilesIntoTheirDepartmentsFile) {
    Store s;
    ToolRun r = run_tool(s.dir, {"merge"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The department's file already holds 2-1 and the cut 2-2, so the folded order becomes the
    // third.
    EXPECT_EQ(r.out, "2-n2-1 is now 2-3\n");
    // Emptied, not removed: it stays private to its owner for the next order kept aside.
    EXPECT_EQ(s.dir.read("D2/ccorder.n2"), "");
    struct stat st {};
    ASSERT_EQ(stat(s.dir.file("D2/ccorder.n2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.dir.read("D2/ccorder.dat"), order_record("Carl Buyer", {{"GAME", 3, "  5.50"}}) +
                                                s.cut_record +
                                                order_record("Sam Side", {{"GAME", 1, "  5.50"}}));
    // The cut record has no closing rule, yet the order appended right behind it must be read as a
    // record of its own.
    r = run_tool(s.dir, {"show", "2-3"});
    EXPECT_EQ(r.out, order_record("Sam Side", {{"GAME", 1, "  5.50"}}));
    EXPECT_EQ(run_tool(s.dir, {"merge"}).out, "") << "nothing left to fold";
}

// The holders' names of every record in a file.
std::vector<std::string> holders(const std::string& bytes) {
    // Keeps repeated names, so a duplicated order stays visible. Dropping the last character
    // removes the carriage return, which relies on the records having CRLF line ends.
    std::vector<std::string> names;
    for (const std::string& line : lines_of(bytes))
        if (line.rfind("Buyer ", 0) == 0) names.push_back(line.substr(0, line.size() - 1));
    return names;
}

// Two door nodes append orders in a loop, one to ccorder.dat and one to its side file,
// while the sysop files away everything listed, again and again: every order ends in
// exactly one place, whole, and the filed ones are those done printed.
TEST(OrderDesk, DoneBesideDoorsAppendingInALoopLosesAndDuplicatesNothing) {
    qtest::TempDir dir;
    dir.write("QUORVAL.CNF",
              "I\r\nB\r\nA\r\nS\r\n\r\nH\r\nH\r\nH\r\n1\r\nQ\r\nNUL\r\nU\r\nR\r\nR\r\nR\r\nVM\r\n"
              "1\r\nLoop\r\nD1\r\n");
    dir.mkdir("D1");
    // Orders written by each of the two doors, 400 together.
    constexpr int kEach = 200;
    qtest::SpawnOptions opt;
    opt.inherit_env = true;
    qtest::Child live, side;
    live.adopt(qtest::spawn({ORDER_APPENDER_BIN, "D1/ccorder.dat", "L", std::to_string(kEach), "2"},
                            dir.path(), opt));
    side.adopt(qtest::spawn({ORDER_APPENDER_BIN, "D1/ccorder.n7", "S", std::to_string(kEach), "2"},
                            dir.path(), opt));
    // A multiset, because numbers are reused: once 1-1 is filed, another order becomes 1-1 in the
    // next round and the same line is printed again. A set would count too few.
    std::multiset<std::string> filed;
    int rounds = 0;
    bool running = true;
    while (running && rounds < 2000) {
        // Read before the listing, so the last round runs after both doors were seen to have ended
        // and works on files that no longer grow. The limit on rounds stops the loop if a door
        // hangs.
        running = live.running() || side.running();
        ++rounds;
        ToolRun r = run_tool(dir, {"list"});
        // A listing taken in the middle of an append must not report a cut record, so anything but
        // 0 is a failure here.
        ASSERT_EQ(r.code, 0) << r.err << r.out;
        std::vector<std::string> args = {"done"};
        std::vector<std::string> rows = lines_of(r.out);
        // Row 0 is the heading. Every second order is taken, rows 1, 3, 5 and so on, so filing
        // must also pick orders out from between others that stay. The numbers are a moment old
        // when done runs, and still have to name the same orders although the doors have appended
        // since.
        for (std::size_t i = 1; i < rows.size(); i += 2) args.push_back(first_word(rows[i]));
        // Nothing has been listed yet, and done without a number would not be a valid run.
        if (args.size() == 1) continue;
        r = run_tool(dir, args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const std::string& line : lines_of(r.out))
            if (line.rfind("filed ", 0) == 0) filed.insert(line);
    }
    EXPECT_EQ(live.wait_exit(30000), 0);
    EXPECT_EQ(side.wait_exit(30000), 0);
    EXPECT_GT(filed.size(), 0u);
    // Guards the test itself: with too few rounds, filing and appending would hardly have
    // overlapped and the result would prove little.
    EXPECT_GT(rounds, 2) << "the doors ended before the filing began";

    // Gathers the names from all the places an order can be in. Lists are compared and not sets,
    // so both a missing and a doubled order show up.
    std::vector<std::string> seen;
    for (const char* f : {"D1/ccorder.dat", "D1/ccorder.n7", "D1/ccorder.done"})
        for (const std::string& n : holders(dir.read(f))) seen.push_back(n);
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected;
    for (const char* who : {"L", "S"})
        for (int n = 1; n <= kEach; ++n)
            expected.push_back("Buyer " + std::string(who) + std::to_string(n));
    // Both sides are sorted as text, where "Buyer L10" comes before "Buyer L2", so the expected
    // names need the same sort.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected) << "an order lost or duplicated after " << rounds << " rounds";
    // Ties the file to what was printed: one filed record for each "filed" line.
    EXPECT_EQ(holders(dir.read("D1/ccorder.done")).size(), filed.size());
    // Every record in every file is whole.
    ToolRun r = run_tool(dir, {"list"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = run_tool(dir, {"list", "--done"});
    EXPECT_EQ(r.code, 0) << r.err;
    // One row per filed order and the heading.
    EXPECT_EQ(lines_of(r.out).size(), filed.size() + 1);
}

TEST(OrderDesk, BadInputIsSaidWithItsExitCode) {
    Store s;
    // A configuration that is complete but gives 0 as the number of departments, so the count is
    // what gets refused.
    s.dir.write("empty/QUORVAL.CNF",
                "I\r\nB\r\nA\r\nS\r\n\r\nH\r\nH\r\nH\r\n1\r\nQ\r\nNUL\r\nU\r\n"
                "R\r\nR\r\nR\r\nVM\r\n0\r\n");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The tool has
    // to refuse it without hanging until the timeout.
    ASSERT_EQ(mkfifo(s.dir.file("fifo").c_str(), 0600), 0);
    // Longer than the limit of 65536 bytes for a line, though it does end.
    s.dir.write("long.dat", std::string(70000, 'x') + "\r\n");
    ASSERT_EQ(run_tool(s.dir, {"keygen", "OTHER.PUB", "other.key"}).code, 0);
    // Code 1 is for a store that was read but holds an order that could not be opened; the refused
    // requests give 2. In the /dev/full case the shell's last redirect replaces run.out as the
    // output, and its empty message means that only the exit code is checked.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string redirect;
        int code;
        std::string err;
    } cases[] = {
        {"a wrong key",
         {"-k", "other.key", "list"},
         "",
         1,
         ":15: the sealed record cannot be opened with this key"},
        {"a file that is no key",
         {"-k", "QUORVAL.CNF", "list"},
         "",
         2,
         "QUORVAL.CNF holds no secret key"},
        {"a missing order file",
         {"list", "nofile.dat"},
         "",
         2,
         "nofile.dat: No such file or directory"},
        {"a missing configuration",
         {"-c", "none.cnf", "list"},
         "",
         2,
         "none.cnf: No such file or directory"},
        {"a configuration without departments",
         {"-c", "empty/QUORVAL.CNF", "report"},
         "",
         2,
         "Store configuration file empty/QUORVAL.CNF: the number of departments (0) is not 1 to "
         "26"},
        {"a FIFO as the order file", {"list", "fifo"}, "", 2, "fifo: not a regular file"},
        {"a FIFO as the configuration", {"-c", "fifo", "list"}, "", 2, "fifo: not a regular file"},
        {"a FIFO as the key", {"-k", "fifo", "list"}, "", 2, "fifo: not a regular file"},
        {"a device as the order file",
         {"export", "--format", "csv", "/dev/zero"},
         "",
         2,
         "/dev/zero: not a regular file"},
        {"a line without end",
         {"list", "long.dat"},
         "",
         2,
         "long.dat: line 1 is longer than 65536 bytes"},
        {"endless input to open",
         {"open", "orders.key"},
         "</dev/zero",
         2,
         "standard input: line 1 is longer than 65536 bytes"},
        {"output that cannot be written", {"-k", "orders.key", "show", "1-1"}, ">/dev/full", 2, ""},
        {"an unknown format",
         {"export", "--format", "xml"},
         "",
         2,
         "export takes --format csv or --format json"},
        {"an unknown command", {"ship"}, "", 2, "unknown command ship"},
        {"done of an order that is not there",
         {"done", "1-9"},
         "",
         2,
         "1-9: no such order; nothing filed"},
        {"done of a cut record", {"done", "2-2"}, "", 2, "not whole; nothing filed"},
    };
    for (const Case& c : cases) {
        ToolRun r = run_tool(s.dir, c.args, c.redirect);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        // An empty expected text is found in any output, so such a case passes here whatever was
        // said.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    }
    // Nothing was filed by the refused runs.
    EXPECT_FALSE(s.dir.exists("D1/ccorder.done"));
    // Asking to file an order that is missing or cut must leave no .done file behind, not even an
    // empty one.
    EXPECT_FALSE(s.dir.exists("D2/ccorder.done"));
}

// The line that open could not take in memory before: under a limit of 256 MiB of
// address space it still ends with its message and a failure, never as a success.
TEST(OrderDesk, EndlessInputUnderAMemoryLimitFailsWithItsMessage) {
    Store s;
    // The limit is 256 x 1024 x 1024 bytes. The "sh" after the script is $0, so "$@" starts with
    // the tool. Input and both outputs are redirected by the shell before prlimit starts and are
    // inherited by the tool.
    std::vector<std::string> argv = {
        "/bin/sh",   "-c",  "exec prlimit --as=268435456 \"$@\" </dev/zero 2>err >out",
        "sh",        kTool, "open",
        "orders.key"};
    std::string ignored;
    const int code = qtest::run_program(argv, s.dir.path(), &ignored, 30000);
    const std::string err = s.dir.read("err");
    // A sanitizer build of the tool cannot map its shadow memory under such a limit.
    if (err.find("ReserveShadowMemoryRange failed") != std::string::npos ||
        err.find("ThreadSanitizer") != std::string::npos)
        GTEST_SKIP() << "the sanitizer's own memory does not fit the limit: " << err;
    // Checked after the skip above, as a build that cannot start under the limit would fail with a
    // code of its own.
    EXPECT_EQ(code, 2) << ignored;
    // Nothing may be printed for input that was refused, so a caller cannot take part of it for a
    // result.
    EXPECT_EQ(s.dir.read("out"), "");
    EXPECT_NE(s.dir.read("err").find("longer than"), std::string::npos) << s.dir.read("err");
}

TEST(OrderDesk, KeygenChecksBothNamesAndLeavesNoHalfPair) {
    qtest::TempDir dir;
    // Known contents, so the checks at the end of each case can tell whether a file already there
    // was touched.
    dir.write("taken.pub", "mine\n");
    dir.write("taken.key", "mine\n");
    // The pub and key fields repeat the names given to keygen. After each failure, those that do
    // not start with "taken" must be absent, whichever of the two caused it.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string pub, key;
        std::string err;
    } cases[] = {
        {"the public name taken",
         {kTool, "keygen", "taken.pub", "new.key"},
         "taken.pub",
         "new.key",
         "taken.pub: exists already"},
        {"the secret name taken",
         {kTool, "keygen", "new.pub", "taken.key"},
         "new.pub",
         "taken.key",
         "taken.key: exists already"},
        {"no directory for the secret",
         {kTool, "keygen", "new.pub", "nodir/new.key"},
         "new.pub",
         "nodir/new.key",
         "nodir/new.key: No such file or directory"},
        // 60 bytes take the public file (46) but not the secret one (90); the messages
        // go through a pipe, which the limit does not cut.
        {"the second file cannot be written",
         {"/bin/sh", "-c", "{ prlimit --fsize=60 \"$@\" 2>&1; echo \"exit $?\"; } | cat", "sh",
          kTool, "keygen", "new.pub", "new.key"},
         "new.pub",
         "new.key",
         "new.key: cannot be written (File too large)"},
    };
    for (const Case& c : cases) {
        std::string out;
        int code = qtest::run_program(c.argv, dir.path(), &out);
        // The exit code of a pipeline is that of its last command, here cat, so the shell case
        // prints the tool's code as text and it is looked for in the output.
        if (c.argv[0] == "/bin/sh") {
            EXPECT_NE(out.find("exit 1\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(code, 1) << c.what << ": " << out;
        }
        EXPECT_NE(out.find(c.err), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find("no key file written"), std::string::npos) << c.what << ": " << out;
        for (const std::string& f : {c.pub, c.key})
            if (f.rfind("taken", 0) != 0) {
                // Where the secret file fails after the public one was written, the public one
                // must be removed again. Otherwise a door could seal orders that no key opens.
                EXPECT_FALSE(dir.exists(f)) << c.what << ": " << f;
            }
        EXPECT_EQ(dir.read("taken.pub"), "mine\n");
        EXPECT_EQ(dir.read("taken.key"), "mine\n");
    }
}

// Run in an empty directory, so help must not depend on a configuration. It goes to standard
// output with code 0, while a run without arguments is an error with code 2.
TEST(OrderDesk, HelpPrintsTheUsageAndExitsZero) {
    qtest::TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        ToolRun r = run_tool(dir, {flag});
        EXPECT_EQ(r.code, 0) << flag;
        EXPECT_EQ(r.out.rfind("Usage: quorval-orders", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(run_tool(dir, {}).code, 2);
}

// An order file named directly, joined by hand from two (a Ctrl-Z between): both orders
// are listed, and filing the first keeps the second and the closing Ctrl-Z.
TEST(OrderDesk, AFileJoinedByHandLosesNoOrderAfterItsInnerCtrlZ) {
    // There is no configuration here: naming the file is enough, and it takes the place of
    // department 1 under its own path.
    qtest::TempDir dir;
    const std::string first = order_record("First Joined", {{"A", 1, "  1.00"}});
    const std::string second = order_record("Second Joined", {{"B", 2, "  2.00"}});
    dir.write("shop/orders.dat", first + "\x1A" + second + "\x1A");
    ToolRun r = run_tool(dir, {"list", "shop/orders.dat"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The heading and two orders, so reading does not stop at the first Ctrl-Z.
    ASSERT_EQ(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_NE(r.out.find("1 shop/orders.dat"), std::string::npos) << r.out;
    r = run_tool(dir, {"done", "1-1", "shop/orders.dat"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "filed 1-1\n");
    // The inner Ctrl-Z goes along with the order in front of it, and the one that ends the file
    // stays.
    EXPECT_EQ(dir.read("shop/orders.dat"), second + "\x1A");
    // The filed order is put in ccorder.done beside the named file, whatever that file is called,
    // and without a Ctrl-Z.
    EXPECT_EQ(dir.read("shop/ccorder.done"), first);
}

}  // namespace
