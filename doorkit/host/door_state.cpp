// DoorState: the one global record of the call, its initial values and the command line.
#include "doorkit/host/door_state.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "doorkit/util/bytes.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/system.h"

DoorState door;

namespace {

// The fixed part of the colour table; entry 0 is replaced from PCBOARD.DAT at start-up.
constexpr const char* initial_colours[9] = {"0",    "1;31", "1;32", "1;33", "1;34",
                                            "1;35", "1;36", "1;37", "0"};

// Only a drive root written as letter, colon, backslash is cut to "C:"; a POSIX path
// such as "/pc" is kept as given.
bool is_drive_root(std::string_view dir) {
    if (dir.size() != 3 || dir[1] != ':' || dir[2] != '\\') return false;
    char c = dir[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Texts held from an earlier start (only a test starts twice) go back to the heap.
void release_host_texts(PcbDatSettings& c) {
    for (HeapText* t : {&c.sysop_name, &c.offhook_command, &c.node_number, &c.printer_port})
        if (t->block) free_heap_text(*t);
    for (HeapText& t : c.sysop_macros)
        if (t.block) free_heap_text(t);
}

void clear_host_areas() {
    std::memset(door.pcb_sys.raw, ' ', sizeof door.pcb_sys.raw);
    std::memset(door.user_rec.raw, 0, sizeof door.user_rec.raw);
    door.host_cfg = PcbDatSettings{};
    set_field(door.pcb_sys.raw, pcbsys::display, 2, "-1");
    set_field(door.pcb_sys.raw, pcbsys::connect_speed, 5, "Local");
    set_field(door.pcb_sys.raw, pcbsys::port_speed, 5, "19200");
}

// The options before the parameters; the index of the first parameter.
int take_options(int argc, const char* const* argv) {
    int i = 1;
    while (i < argc) {
        std::string_view word(argv[i]);
        if (word == "--check") {
            door.check_only = true;
            ++i;
        } else if (word == "--line" && i + 1 < argc) {
            // For BBSes that pass arguments but no environment; a transfer program
            // started by the door learns the line from DOOR_COM1 as well.
            dos::set_env("DOOR_COM1", argv[i + 1]);
            i += 2;
        } else {
            break;
        }
    }
    return i;
}

void take_command_line(int argc, const char* const* argv) {
    int first = take_options(argc, argv);
    door.param_count = argc > first ? argc - first : 0;
    for (int i = 0; i < 8; ++i) door.params[i].clear();
    for (int i = 0; i < door.param_count && i < 8; ++i) door.params[i] = argv[first + i];
    door.config_file_name = door.param_count >= 1 ? door.params[0].view() : "";
    door.system_dir = door.param_count >= 2 ? door.params[1].view() : "";
    if (is_drive_root(door.system_dir.view())) door.system_dir.truncate(2);
    door.current_word = door.param_count >= 3 ? door.params[2].view() : "";
    if (!door.current_word.empty()) door.caller_mode = door.current_word[0];
    door.non_stop = door.current_word.size() == 2 && door.current_word[1] == 'G';
}

}  // namespace

bool local_requested() {
    return door.param_count >= 1 && door.params[std::min(door.param_count, 8) - 1] == "LOCAL";
}

void init_door_state(int argc, const char* const* argv) {
    release_host_texts(door.host_cfg);
    door = DoorState{};
    clear_host_areas();
    for (int i = 0; i < 9; ++i) door.colour_table[i] = initial_colours[i];
    door.exit_stage = -99;
    door.activity_code = '0';
    door.last_tick = seconds_since_midnight();
    take_command_line(argc, argv);
    door.host_cfg.caller_log_path.clear();
    door.door_bat_path = join_path(door.system_dir.view(), "$DOOR.BAT");
    door.pcbsys_path = join_path(door.system_dir.view(), "PCBOARD.SYS");
    door.comspec = dos::get_env("COMSPEC");
}
