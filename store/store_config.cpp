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

template <std::size_t N>
void ensure_backslash(Str<N>& dir) {
    if (dir.back() != '\\') dir.push_back('\\');
}

Str255 refusal(std::string_view file_name, std::string_view what) {
    Str255 m("Store configuration file ");
    m += file_name;
    m += ": ";
    m += what;
    return m;
}

// Lines missing at the end of the file read as empty texts.
Str255 file_line(void* context) {
    auto& file = *static_cast<TextFile*>(context);
    Str255 line;
    if (text_eof(file)) return line;
    text_read_line(file, line);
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

Str255 parse_store_config(ConfigLineReader next_line, void* context, std::string_view file_name) {
    StoreConfig& c = store_config;
    c.comm_driver_line = next_line(context);
    c.bbs_name = next_line(context);
    c.sysop_first_name = next_line(context);
    c.sysop_last_name = next_line(context);
    c.reserved_line = next_line(context);
    for (auto& heading : c.heading_lines) heading = next_line(context);

    c.address_prompt_count = text_to_int(next_line(context).view());
    if (c.address_prompt_count < 0 || c.address_prompt_count > max_address_prompts)
        return refusal(file_name, ("the number of address questions (" +
                                   int_to_text(c.address_prompt_count) + ") is above 6")
                                      .view());
    int i = 0;
    do {
        c.address_prompts[i] = next_line(context);
        ++i;
    } while (i < c.address_prompt_count);

    c.order_note = upper_case_40(next_line(context).view());
    if (c.order_note == "NUL") c.order_note.clear();
    c.utility_dir = next_line(context);
    ensure_backslash(c.utility_dir);
    for (auto& remit : c.remit_to_lines) remit = next_line(context);
    c.card_line = next_line(context);
    if (c.card_line == "n") c.card_line = "N";
    c.card_names = build_card_names(c.card_line.view());

    c.department_count = text_to_int(next_line(context).view());
    if (c.department_count < 1 || c.department_count > max_departments)
        return refusal(file_name, ("the number of departments (" + int_to_text(c.department_count) +
                                   ") is not 1 to 26")
                                      .view());
    for (int j = 0; j < c.department_count; ++j) {
        Department& d = c.departments[j];
        d.name = next_line(context);
        d.location = next_line(context);
        ensure_backslash(d.location);  // a full 40-character location has no room left
    }
    // The optional lines after the last department, in either order; any other line
    // there ends them.
    c.order_key_file.clear();
    c.notify_program.clear();
    for (int k = 0; k < 2; ++k) {
        Str255 extra = next_line(context);
        if (extra.view().starts_with(kSealLinePrefix) && c.order_key_file.empty()) {
            c.order_key_file = extra.view().substr(kSealLinePrefix.size());
            trim_right(c.order_key_file);
        } else if (extra.view().starts_with(kNotifyLinePrefix) && c.notify_program.empty()) {
            c.notify_program = extra.view().substr(kNotifyLinePrefix.size());
            trim_right(c.notify_program);
        } else {
            break;
        }
    }
    return Str255();
}

void load_store_config() {
    static TextFile file;
    assign_text_file(file, door.config_file_name.view());
    text_reset(file);
    io_check();
    Str255 refused = parse_store_config(file_line, &file, door.config_file_name.view());
    text_close(file);
    if (!refused.empty()) fatal_error(refused.view());
    // A store that asks for sealed orders never writes one in the clear instead.
    forget_order_key();
    if (!store_config.order_key_file.empty()) {
        Str255 why = load_order_key(store_config.order_key_file.view());
        if (!why.empty()) fatal_error(refusal(door.config_file_name.view(), why.view()).view());
    }
}
