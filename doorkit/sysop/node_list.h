// The host's node status file: 53-byte records back to back, one per node, and the
// row of the sysop's node list each one becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doorkit/util/str.h"

struct NodeStatusRecord {
    char status;  // status code, see node_status_text
    char unused;
    char node[2];   // node number text; a blank first character: record not in use
    char name[25];  // blank-padded
    char city[24];  // blank-padded
};
static_assert(sizeof(NodeStatusRecord) == 53, "a node status record is 53 bytes");

constexpr std::size_t node_record_size = sizeof(NodeStatusRecord);

// The record held in the first 53 bytes of raw.
NodeStatusRecord parse_node_record(const std::uint8_t* raw);
bool node_in_use(const NodeStatusRecord& record);
// The text for a status code; unknown codes read "Chatting".
std::string_view node_status_text(char code);

// One row of the list: node number, status text padded to 21, name without trailing
// blanks, and " (city)" when the city field does not begin with a blank.
struct NodeRow {
    Str<2> number;
    Str<21> status;
    Str<25> name;
    Str<28> city_part;
};
NodeRow node_row(const NodeStatusRecord& record);

constexpr std::string_view node_list_heading = "Node          Status                     Caller";
constexpr std::string_view node_list_rule =
    "----   ---------------------   -------------------------";
