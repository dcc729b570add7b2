// Reading the store configuration file: one value per line, in a fixed order, into
// store_config. The counts in the file size the reading loops, so a count that does not
// fit the tables refuses the file instead of reading past them.
#include "store/store_config.h"

#include "doorkit/host/door_state.h"
#include "doorkit/host/error_handling.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/invariant.h"
#include "store/order_seal.h"
#include "store/store_text.h"

StoreConfig store_config;

namespace {

struct CardLetter {
    char letter;  // upper case
    const char* name;
};
// Each name carries its own separator, so the list ends with one.
constexpr CardLetter card_letters[] = {
    {'M', "MasterCard, "}, {'V', "Visa, "},     {'A', "American Exp. ,"},
    {'D', "Diners, "},     {'S', "Discover, "},
};

template <typename Text>
void ensure_backslash(Text& dir) {
    if (dir.back() != '\\') dir.push_back('\\');
}

std::string refusal(std::string_view file_name, std::string_view what) {
    std::string m("Store configuration file ");
    m += file_name;
    m += ": ";
    m += what;
    return m;
}

// Lines missing at the end of the file read as empty texts.
std::string file_line(void* context) {
    auto& file = *static_cast<TextFile*>(context);
    std::string line;
    if (text_eof(file)) return line;
    text_read_whole_line(file, line);
    io_check();
    return line;
}

}  // namespace

void clear_store_config() {
    store_config = StoreConfig{};
}

Department& department(int n) {
    QUORVAL_ASSERT(n >= 1 && n <= max_departments);
    return store_config.departments[n - 1];
}

FileName department_file(std::string_view name) {
    FileName path(department(store_session.current_department).location);
    path += name;
    return path;
}

Str255 build_card_names(std::string_view card_line) {
    Str255 names;
    for (std::size_t i = card_line.size(); i-- > 0;) {
        char c = card_line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        for (const auto& card : card_letters)
            if (card.letter == c) names += card.name;
    }
    return names;
}

bool card_orders_enabled() {
    return store_config.card_line.front() != 'N';
}

std::string parse_store_config(ConfigLineReader next_line, void* context,
                               std::string_view file_name) {
    StoreConfig& c = store_config;
    c.comm_driver_line = next_line(context);
    c.bbs_name = next_line(context);
    c.sysop_first_name = next_line(context);
    c.sysop_last_name = next_line(context);
    c.reserved_line = next_line(context);
    for (auto& heading : c.heading_lines) heading = next_line(context);

    c.address_prompt_count = text_to_int(next_line(context));
    if (c.address_prompt_count < 0 || c.address_prompt_count > max_address_prompts)
        return refusal(file_name, ("the number of address questions (" +
                                   int_to_text(c.address_prompt_count) + ") is above 6")
                                      .view());
    int i = 0;
    do {
        c.address_prompts[i] = next_line(context);
        ++i;
    } while (i < c.address_prompt_count);

    c.order_note = upper_case_40(next_line(context));
    if (c.order_note == "NUL") c.order_note.clear();
    c.utility_dir = next_line(context);
    ensure_backslash(c.utility_dir);
    if (c.utility_dir.size() > system_path_limit)
        return refusal(file_name, "the utility directory is longer than the system takes: " +
                                      c.utility_dir.str());
    for (auto& remit : c.remit_to_lines) remit = next_line(context);
    c.card_line = next_line(context);
    if (c.card_line == "n") c.card_line = "N";
    c.card_names = build_card_names(c.card_line.view());

    c.department_count = text_to_int(next_line(context));
    if (c.department_count < 1 || c.department_count > max_departments)
        return refusal(file_name, ("the number of departments (" + int_to_text(c.department_count) +
                                   ") is not 1 to 26")
                                      .view());
    for (int j = 0; j < c.department_count; ++j) {
        Department& d = c.departments[j];
        d.name = next_line(context);
        d.location = next_line(context);
        ensure_backslash(d.location);  // a full 40-character DOS location has no room left
        if (d.location.size() > system_path_limit)
            return refusal(file_name, "the location of department " + std::to_string(j + 1) +
                                          " is longer than the system takes: " + d.location.str());
    }
    // The optional lines after the last department, in either order; any other line
    // there ends them. The file names they give are kept whole.
    c.order_key_file.clear();
    c.notify_program.clear();
    for (int k = 0; k < 2; ++k) {
        const std::string extra = next_line(context);
        std::string_view line(extra);
        while (!line.empty() && static_cast<std::uint8_t>(line.back()) <= 32) line.remove_suffix(1);
        if (line.starts_with(kSealLinePrefix) && c.order_key_file.empty()) {
            c.order_key_file = line.substr(kSealLinePrefix.size());
        } else if (line.starts_with(kNotifyLinePrefix) && c.notify_program.empty()) {
            c.notify_program = line.substr(kNotifyLinePrefix.size());
        } else {
            break;
        }
    }
    return std::string();
}

void load_store_config() {
    static TextFile file;
    assign_text_file(file, door.config_file_name.view());
    text_reset(file);
    io_check();
    text_set_read_budget(file, host_text_budget);
    std::string refused = parse_store_config(file_line, &file, door.config_file_name.view());
    text_close(file);
    if (!refused.empty()) fatal_error(refused);
    // A store that asks for sealed orders never writes one in the clear instead.
    forget_order_key();
    if (!store_config.order_key_file.empty()) {
        std::string why = load_order_key(store_config.order_key_file.view());
        if (!why.empty()) fatal_error(refusal(door.config_file_name.view(), why));
    }
    // With sealing on, no card number rests on the local screen either.
    door.local_secrets_masked = order_sealing_on();
}
