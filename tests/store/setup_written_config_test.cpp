// The door's configuration reader on files exactly as quorsetup writes them: every answer
// of the dialogue lands in the field the store uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store_config.h"

namespace {

// Feeds the configuration parser whole files in the form the setup program writes and checks where
// the answers end up. lines_of() cuts the text at CR LF, and parse_store_config() pulls the pieces
// one at a time through next_line(), with a Lines object as its context. The values land in the
// global store_config, so each test clears it first. The format is positional: a misread count
// would shift the lines after it into the wrong fields.
struct Lines {
    std::vector<std::string> lines;
    std::size_t next = 0;
};

std::string next_line(void* context) {
    auto* l = static_cast<Lines*>(context);
    // Past the end an empty string is returned and next stays put, so it can reach the number of
    // lines but not pass it.
    return l->next < l->lines.size() ? l->lines[l->next++] : std::string();
}

// A file's bytes as quorsetup writes them (CR LF after every line) split back into lines.
Lines lines_of(const std::string& bytes) {
    Lines out;
    std::size_t start = 0;
    // Text after the last CR LF is left out. For "02", CR LF, "Street" the first end is 2 and the
    // next start is 4.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.lines.push_back(bytes.substr(start, end - start));
    return out;
}

TEST(SetupWrittenConfig, TypedAnswersReachEveryField) {
    Lines file = lines_of(
        "Bios\r\nNight Owl\r\nJoan\r\nMoe\r\n\r\nOpen all night\r\nNight Owl, Dover\r\n"
        "555-0101\r\n02\r\nStreet\r\nCity, State\r\nNUL\r\n/opt/quorval/tools\r\nNight Owl\r\n"
        "Night Owl, Dover\r\n555-0101\r\nMV\r\n01\r\nBooks\r\n/srv/bbs/books\r\n");
    clear_store_config();
    ASSERT_TRUE(parse_store_config(next_line, &file, "SHOP.CNF").empty());
    const StoreConfig& c = store_config;
    EXPECT_EQ(c.comm_driver_line.view(), "Bios");
    EXPECT_EQ(c.bbs_name.view(), "Night Owl");
    EXPECT_EQ(c.sysop_first_name.view(), "Joan");
    EXPECT_EQ(c.sysop_last_name.view(), "Moe");
    EXPECT_EQ(c.reserved_line.view(), "");
    EXPECT_EQ(c.heading_lines[0].view(), "Open all night");
    EXPECT_EQ(c.heading_lines[1].view(), "Night Owl, Dover");
    EXPECT_EQ(c.heading_lines[2].view(), "555-0101");
    EXPECT_EQ(c.address_prompt_count, 2);
    EXPECT_EQ(c.address_prompts[0].view(), "Street");
    EXPECT_EQ(c.address_prompts[1].view(), "City, State");
    EXPECT_EQ(c.order_note.view(), "");
    // The backslash is added even to a path written with slashes.
    EXPECT_EQ(c.utility_dir.view(), "/opt/quorval/tools\\");
    EXPECT_EQ(c.remit_to_lines[0].view(), "Night Owl");
    EXPECT_EQ(c.remit_to_lines[1].view(), "Night Owl, Dover");
    EXPECT_EQ(c.remit_to_lines[2].view(), "555-0101");
    EXPECT_EQ(c.card_line.view(), "MV");
    // The last letter's name comes first: MV gives Visa, then MasterCard.
    EXPECT_EQ(c.card_names.view(), "Visa, MasterCard, ");
    EXPECT_TRUE(card_orders_enabled());
    EXPECT_EQ(c.department_count, 1);
    EXPECT_EQ(c.departments[0].name.view(), "Books");
    EXPECT_EQ(c.departments[0].location.view(), "/srv/bbs/books\\");
    EXPECT_EQ(file.next, file.lines.size()) << "every line is read, none more";
}

TEST(SetupWrittenConfig, DefaultsAndNoCards) {
    // Enter at every question except the card question, answered N (written NUL).
    Lines file = lines_of(
        "Interrupt\r\nThe Quorval Store BBS\r\nJohn\r\nDoe\r\n\r\nShop\r\nTown\r\nPhone\r\n03\r\n"
        "\r\n\r\n\r\nNUL\r\n/t\r\nThe Quorval Store BBS\r\nTown\r\nPhone\r\nNUL\r\n03\r\n"
        "\r\n\r\n\r\n\r\n\r\n\r\n");
    clear_store_config();
    ASSERT_TRUE(parse_store_config(next_line, &file, "QUORVAL.CNF").empty());
    const StoreConfig& c = store_config;
    EXPECT_EQ(c.comm_driver_line.view(), "Interrupt");
    EXPECT_EQ(c.address_prompt_count, 3);
    // Unlike the order note, NUL is kept here as text; its leading capital N turns card orders
    // off.
    EXPECT_EQ(c.card_line.view(), "NUL");
    EXPECT_FALSE(card_orders_enabled());
    EXPECT_EQ(c.card_names.view(), "");
    EXPECT_EQ(c.department_count, 3);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c.departments[j].location.view(), "\\");
    EXPECT_EQ(file.next, file.lines.size());
}

}  // namespace
