// Display-file macros: words between dollar signs replaced by facts of the call, in a
// fixed order, at most ten times each per line; and the door file names they name.
#include "doorkit/host/macros.h"

#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/text_helpers.h"

namespace {

using MacroValue = Str255 (*)();

struct Macro {
    const char* name;
    MacroValue value;
};

Str255 connect_speed() {
    return get_field(door.pcb_sys.raw, pcbsys::connect_speed, 5);
}
Str255 port_speed() {
    return get_field(door.pcb_sys.raw, pcbsys::port_speed, 5);
}
Str255 port_number() {
    return Str255(int_to_text(static_cast<std::int16_t>(door.com_port + 1)));
}
Str255 door_res() {
    return Str255(door.door_res_path.view());
}
Str255 door_name_file() {
    return Str255("@" + door.system_dir.str() + "\\$DOOR.NAM");
}
Str255 first() {
    return Str255(door.first_name);
}
Str255 scratch() {
    return Str255(door.scratch_name.view());
}
Str255 mail() {
    return Str255(door.mail_name.view());
}
Str255 sysop() {
    return heap_text_value(door.host_cfg.sysop_name);
}
Str255 name() {
    return Str255(door.user_name);
}
Str255 conference() {
    return Str255(int_to_text(door.user_rec.raw[users::conf_macro]));
}
Str255 time_left() {
    return Str255(int_to_text(minutes_left()));
}
Str255 node() {
    return heap_text_value(door.host_cfg.node_number);
}

// The order of this table is the order of replacement.
constexpr Macro macro_table[13] = {
    {"$C$", connect_speed},  {"$B$", port_speed}, {"$N$", port_number},   {"$R$", door_res},
    {"$@$", door_name_file}, {"$FIRST$", first},  {"$SCRATCH$", scratch}, {"$MAIL$", mail},
    {"$SYSOP$", sysop},      {"$NAME$", name},    {"$CONF$", conference}, {"$TIME$", time_left},
    {"$NODE$", node},
};

}  // namespace

namespace {

constexpr std::size_t macro_count = sizeof macro_table / sizeof macro_table[0];

// Which macros the line names (bit k for macro_table[k]), in one pass over its dollar
// signs: displayed files go through here piece by piece.
std::uint32_t named_macros(std::string_view line) {
    std::uint32_t named = 0;
    for (std::size_t p = line.find('$'); p != std::string_view::npos; p = line.find('$', p + 1)) {
        std::string_view rest = line.substr(p);
        for (std::size_t k = 0; k < macro_count; ++k)
            if (rest.starts_with(macro_table[k].name)) named |= 1u << k;
    }
    return named;
}

}  // namespace

void expand_macros(Str255& line) {
    std::uint32_t named = named_macros(line.view());
    for (std::size_t k = 0; named != 0 && k < macro_count; ++k) {
        if (!(named & (1u << k))) continue;  // the value is needed only when named
        Str<65> value(macro_table[k].value());
        replace_text(line, macro_table[k].name, value.view());
        // A value may itself name a later macro: look again, at the later ones only.
        named = named_macros(line.view()) & ~((2u << k) - 1);
    }
}

void door_file_names() {
    Str<8> n = int_to_text(door.user_rec.raw[users::scratch_number]);
    door.scratch_name = join_three("", n.view(), door.host_cfg.archive_ext.view());
    door.mail_name = join_three("", n.view(), door.host_cfg.archive_ext.view());
    door.door_res_path = join_path("", "$DOOR.RES");
    Str<50> debug = "DEBUG";
    if (door.host_cfg.network) debug += heap_text_value(door.host_cfg.node_number).view();
    debug += ".OUT";
    door.debug_log_name = debug;
}
