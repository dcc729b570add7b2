// The sysop's local commands: the DOS shell, input from a file, the node list, and the
// caller's flagged-files dialogue at "More:".
#include "doorkit/sysop/local_commands.h"

#include <string>

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/io/serial.h"
#include "doorkit/sysop/node_list.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/exec.h"
#include "platform/dos/system.h"

namespace {

// COMSPEC as read at start-up, else the sysop's login shell, else the system shell.
std::string command_interpreter() {
    if (!door.comspec.empty()) return door.comspec.str();
    std::string shell = dos::get_env("SHELL");
    return shell.empty() ? std::string("/bin/sh") : shell;
}

// A line typed at the local keyboard only, echoed on the local screen: the answer to a
// question meant for the sysop, which the caller's keys must not reach. ESC, the end of
// the call, or the host's keyboard time-out without a local key (the sysop's terminal
// may be gone) gives an empty answer; extended keys are ignored here. The wait sleeps
// between polls instead of waiting on the line: the caller's pending keys would end
// every idle wait at once.
PathText<64> read_local_answer() {
    constexpr std::int32_t poll_millis = 50;
    const std::int64_t limit_millis = std::int64_t{door.host_cfg.keyboard_timeout} * 60000;
    std::int64_t idle_millis = 0;
    PathText<64> answer;
    while (!door.exit_pending) {
        if (!local_key_waiting()) {
            time_limit_check();
            check_carrier();
            delay_millis(poll_millis);
            idle_millis += poll_millis;
            if (limit_millis > 0 && idle_millis >= limit_millis) break;
            continue;
        }
        idle_millis = 0;
        std::uint8_t key = read_local_key();
        if (key == 0) {
            (void)read_local_key();  // the scan code of an extended key
        } else if (key == 13) {
            return answer;
        } else if (key == 27) {
            break;
        } else if ((key == 8 || key == 127) && !answer.empty()) {
            answer.pop_back();
            console_write("\b \b");
        } else if (key >= 32 && !answer.full()) {
            answer.push_back(static_cast<char>(key));
            console_write(answer.view().substr(answer.size() - 1));
        }
    }
    answer.clear();
    return answer;
}

void show_node_row(const NodeRow& row) {
    display_spaces(1);
    display_red(row.number.view());
    display_spaces(4);
    display_green(row.status.view());
    display_spaces(3);
    display_cyan(row.name.view());
    if (!row.city_part.empty()) display(row.city_part.view());
    newline();
}

}  // namespace

void sysop_shell() {
    local_clear_screen();
    newline();
    newline();
    show_and_log(("Sysop exited to DOS at " + now_text()).view(), true);
    drain_output();
    // The shell is a Linux one (COMSPEC, $SHELL or /bin/sh): its word for leaving is exit.
    console_write(("\r\nType exit to return to " + door.product_name + "\r\n").view());
    // An interpreter that cannot be started leaves the door going on at once.
    (void)dos::exec_program(command_interpreter(), "", {.give_terminal = true});
    std::uint16_t result = dos::change_directory(door.home_dir.view());
    if (result != 0) dos::runtime_error(result);
    local_clear_screen();
    door.line_count = 1;
    newline();
    newline();
    show_and_log(("Sysop back from DOS at " + now_text()).view(), true);
    door.line_count = line_count_cancelled;
    door.type_ahead = "\r";
}

void toggle_input_file() {
    if (door.input_file_active) {
        door.input_file_active = false;
        text_close(door.input_file);
        (void)io_result();
        return;
    }
    console_write("\r\nInput from what file: (Enter)=none? ");
    PathText<64> name = read_local_answer();
    console_write("\r");
    local_clear_to_eol();
    if (name.empty()) return;
    assign_text_file(door.input_file, name.view());
    text_reset(door.input_file);
    door.input_file_active = io_result() == 0;
}

void show_node_status() {
    const auto& path = door.host_cfg.node_status_path;
    if (path.empty()) return;
    std::int16_t handle = file_open(path.view(), 0);
    if (handle < 0) return;
    newline();
    display_line(node_list_heading);
    display_line(node_list_rule);
    std::uint8_t raw[node_record_size];
    while (file_read(handle, raw, node_record_size) ==
           static_cast<std::int32_t>(node_record_size)) {
        NodeStatusRecord record = parse_node_record(raw);
        if (!node_in_use(record)) continue;
        if (check_more()) break;  // the caller stopped the list
        show_node_row(node_row(record));
    }
    file_close(handle);
}

void flag_files() {
    if (door.command_line.empty()) {
        if (!door.flagged_files.empty())
            display_line(("Flagged files: " + door.flagged_files).view());
        prompt_or_none("Filename(s) to flag:", "(U)nflag, ");
    }
    if (door.command_line.empty()) return;
    if (door.command_line == "U") {
        door.flagged_files.clear();
    } else {
        if (!door.flagged_files.empty()) door.flagged_files += " ";
        door.flagged_files += door.command_line;
    }
    door.command_line.clear();
}
