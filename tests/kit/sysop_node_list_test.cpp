// The node list: 53-byte records from a host node status file made byte by byte, the
// status text table, and the row layout under the heading's dashes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doorkit/sysop/node_list.h"
#include "tests/support/temp_dir.h"

namespace {

std::string pad(std::string s, std::size_t width) {
    s.resize(width, ' ');
    return s;
}

// One record: status, an unused byte, node number, name, city.
std::string record(char status, std::string node, std::string name, std::string city) {
    return std::string(1, status) + '\0' + pad(node, 2) + pad(name, 25) + pad(city, 24);
}

// The records of a file image that a full read of 53 bytes returns, in order.
std::vector<NodeStatusRecord> records_of(const std::string& bytes) {
    std::vector<NodeStatusRecord> out;
    for (std::size_t at = 0; at + node_record_size <= bytes.size(); at += node_record_size)
        out.push_back(parse_node_record(reinterpret_cast<const std::uint8_t*>(bytes.data() + at)));
    return out;
}

// A shown row as plain text, in the column order the list writes it.
std::string row_text(const NodeRow& r) {
    return " " + r.number.str() + "    " + r.status.str() + "   " + r.name.str() +
           r.city_part.str();
}

TEST(SysopNodeList, StatusTexts) {
    const std::pair<char, const char*> table[] = {
        {' ', "No Caller this Node"},
        {'A', "Available for Chat"},
        {'D', "Out of Code in Door"},
        {'E', "Entering a Message"},
        {'G', "Chatting with Group"},
        {'L', "Drop to DOS Pending"},
        {'T', "Transferring a File"},
        {'U', "Unavailable for Chat"},
        {'X', "Chatting"},
        {'a', "Chatting"},
    };
    for (auto [code, text] : table) EXPECT_EQ(node_status_text(code), text) << code;
}

TEST(SysopNodeList, FileImageRowsAndColumns) {
    qtest::TempDir dir;
    std::string image = record('A', "01", "JOHN DOE", "SPRINGFIELD, IL") +
                        record('T', "  ", "GHOST", "NOWHERE") +  // not in use
                        record('X', "12", "MARY SMITH", " HIDDEN CITY") +
                        std::string(20, 'Z');  // a short last record ends the list
    dir.write("NODESTAT", image);
    std::string bytes = qtest::read_file(dir.file("NODESTAT"));
    ASSERT_EQ(bytes.size(), 3 * 53 + 20u);

    std::vector<NodeStatusRecord> recs = records_of(bytes);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_TRUE(node_in_use(recs[0]));
    EXPECT_FALSE(node_in_use(recs[1]));
    EXPECT_TRUE(node_in_use(recs[2]));

    std::string first = row_text(node_row(recs[0]));
    EXPECT_EQ(first, " 01    Available for Chat      JOHN DOE (SPRINGFIELD, IL)");
    // A city field beginning with a blank is left out, whatever follows it.
    std::string third = row_text(node_row(recs[2]));
    EXPECT_EQ(third, " 12    Chatting                MARY SMITH");

    // Node number in columns 2-3, status from column 8, name from column 32: under the
    // dashes of the heading's second line.
    EXPECT_EQ(node_list_rule.find('-'), 0u);
    EXPECT_EQ(node_list_rule.find('-', 5) + 1, 8u);
    EXPECT_EQ(node_list_rule.find('-', 29) + 1, 32u);
    EXPECT_EQ(third.substr(1, 2), "12");
    EXPECT_EQ(third.substr(7, 21), "Chatting             ");
    EXPECT_EQ(third.substr(31), "MARY SMITH");
}

TEST(SysopNodeList, LongStatusAndNameFitTheirColumns) {
    std::string bytes = record('U', "03", std::string(25, 'N'), "C");
    NodeRow r = node_row(parse_node_record(reinterpret_cast<const std::uint8_t*>(bytes.data())));
    EXPECT_EQ(r.status.size(), 21u);
    EXPECT_EQ(r.status, "Unavailable for Chat ");
    EXPECT_EQ(r.name.size(), 25u);
    EXPECT_EQ(r.city_part, " (C)");
}

}  // namespace
