// The node status records and their rows in the sysop's node list. The record layout
// belongs to the host BBS; other nodes rewrite the file while the door reads it, so a
// record is taken as it stands, byte for byte.
#include "doorkit/sysop/node_list.h"

#include <algorithm>
#include <cstring>

#include "doorkit/util/text_helpers.h"

namespace {

struct StatusText {
    char code;
    std::string_view text;
};

constexpr StatusText status_texts[] = {
    {' ', "No Caller this Node"}, {'A', "Available for Chat"},   {'D', "Out of Code in Door"},
    {'E', "Entering a Message"},  {'G', "Chatting with Group"},  {'L', "Drop to DOS Pending"},
    {'T', "Transferring a File"}, {'U', "Unavailable for Chat"},
};
constexpr std::string_view other_status = "Chatting";
constexpr int status_width = 21;

template <std::size_t N>
std::string_view field(const char (&f)[N]) {
    return std::string_view(f, N);
}

}  // namespace

NodeStatusRecord parse_node_record(const std::uint8_t* raw) {
    NodeStatusRecord record;
    std::memcpy(&record, raw, sizeof record);
    return record;
}

bool node_in_use(const NodeStatusRecord& record) {
    return record.node[0] != ' ';
}

std::string_view node_status_text(char code) {
    for (const StatusText& s : status_texts)
        if (s.code == code) return s.text;
    return other_status;
}

NodeRow node_row(const NodeStatusRecord& record) {
    NodeRow row;
    row.number = field(record.node);
    row.status.assign(status_width, ' ');
    std::string_view text = node_status_text(record.status);
    std::memcpy(row.status.data(), text.data(), std::min<std::size_t>(text.size(), status_width));
    row.name = field(record.name);
    trim_right(row.name);
    if (record.city[0] != ' ') {
        Str<24> city(field(record.city));
        trim_right(city);
        row.city_part = " (" + city + ")";
    }
    return row;
}
