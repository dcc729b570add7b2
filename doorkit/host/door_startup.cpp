// Program initialisation, the start of a call (command line, host files or the LOCAL
// defaults, port, status line) and its orderly end (closing lines after a disconnect,
// the write-backs of the USERS record and PCBOARD.SYS, exit code 0).
#include "doorkit/host/door_startup.h"

#include <cstring>

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_check.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/drop_files.h"
#include "doorkit/host/error_handling.h"
#include "doorkit/host/macros.h"
#include "doorkit/host/pcboard_files.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/io/serial.h"
#include "doorkit/sysop/status_line.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/line_names.h"
#include "platform/dos/system.h"

namespace {

constexpr int day_minutes = 1440;

void console_line(std::string_view text) {
    console_write(text);
    console_write("\r\n");
}

[[noreturn]] void usage_error() {
    console_line("");
    console_line("Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]");
    console_line("Example: tarvik tarvik.cnf c:\\pcb2 LOCAL");
    error_exit(" Invalid command parameters");
}

// KELDEBUG cut to 20 characters and upper-cased equals "ON".
bool debug_requested() {
    Str<20> value(dos::get_env("KELDEBUG"));
    upper_case(value);
    return value == "ON";
}

void write_debug_header() {
    Str255 line = today_text() + " " + now_text().view();
    line += " (";
    line += door.baud_text;
    line += ") ";
    line += door.user_name;
    text_write_line(door.debug_log, line.view());
}

std::int16_t sys_int(int offset) {
    return get_int16(door.pcb_sys.raw, offset);
}
std::int16_t user_int(int offset) {
    return get_int16(door.user_rec.raw, offset);
}

// The closing's caller-log line: date, time, node on a network, name and reason.
void log_closing(std::string_view reason) {
    Str255 line = today_text() + " (" + now_text().view();
    line += ") ";
    if (door.host_cfg.network)
        line += ("(" + heap_text_value(door.host_cfg.node_number) + ")").view();
    line += " ";
    line += door.user_name;
    line += reason;
    log_line(line.view());
}

const std::string_view asterisks = "**************************************************************";

void start_event() {
    show_and_log(("Scheduled Event ran at " + now_text()).view(), false);
    log_line(asterisks);
    PathText<50> from = join_path(door.system_dir.view(), "EVENT.SYS");
    PathText<50> to = join_path(door.system_dir.view(), "EVENT.BAT");
    rename_or_copy(from.view(), to.view());
    door.event_ran = true;
}

// Whether the call comes with a drop file. LOCAL keeps PCBoard's files where the system
// directory has a PCBOARD.DAT; without one, a drop file there (a BBS's own logon at the
// board's keyboard writes one) is the sysop's session.
bool drop_file_call() {
    if (!door.local_mode) return find_drop_file();
    if (file_exists(join_path(door.system_dir.view(), "PCBOARD.DAT").view())) return false;
    return find_drop_file();
}

}  // namespace

void init_door_program(int argc, const char* const* argv) {
    init_door_state(argc, argv);  // opens nothing; --line is a DOOR_COM1 to vet
    dos::vet_line_descriptors();  // before the door opens a descriptor of its own
    // The terminal the door was started from is the sysop's only in LOCAL mode (or when
    // there is no call to run): every BBS of today puts its caller there. The check
    // draws no screen at all.
    if (door.check_only) dos::set_env("DOOR_CONSOLE", "none");
    bool sysop_session = local_requested() || door.param_count < 2;
    allow_local_screen_on_standard_io(sysop_session);
    if (!sysop_session && dos::get_env("DOOR_COM1").empty() && dos::get_env("DOOR_COM2").empty())
        dos::count_standard_io_as_line(dos::standard_io_kind() != dos::LineKind::none);
    dos::keep_new_files_unwritable_by_others();
    init_local_console();
    set_console_copy(true);  // a headless door's start-up lines reach standard error
    detect_multitasker();
    init_serial_queues();
    door.debug_log_open = false;
}

void door_startup() {
    door.product_name = "Tarvik";
    install_error_handling();
    if (door.param_count < 2) usage_error();
    door.local_mode = local_requested();
    if (drop_file_call()) {
        // A BBS of today: one drop file (DOOR32.SYS, DOOR.SYS) instead of PCBoard's three.
        read_drop_file();
        read_driver_choice();
    } else if (!door.local_mode) {
        read_pcboard_sys();
        read_pcboard_dat();
        read_driver_choice();
        load_user();
    } else {
        local_setup();
    }
    if (door.check_only) report_check();
    attribute_normal();
    open_port();
    if (!port_open_error().empty()) error_exit(port_open_error());
    // DOOR32.SYS carries no page length: the caller's terminal tells its rows.
    if (door.host_files != HostFiles::pcboard && !drop_file_has_page_length())
        door.user_rec.raw[users::page_length] =
            static_cast<std::uint8_t>(caller_page_length(caller_rows()));
    check_carrier();
    open_status_line();
    door_file_names();
    if (debug_requested()) open_debug_log();
    door.command_line.clear();
    door.current_word.clear();
    if (door.debug_log_open) write_debug_header();
    event_check();
    set_console_copy(false);
}

void read_driver_choice() {
    door.home_dir = dos::current_directory();
    door.use_bios_driver = true;
    door.local_echo = true;
    if (door.config_file_name == "NONE") return;
    TextFile config;
    assign_text_file(config, door.config_file_name.view());
    text_reset(config);
    if (io_result() != 0) cant_open_exit();
    text_set_read_budget(config, host_text_budget);
    Str255 first;
    text_read_line(config, first);
    upper_case(first);
    text_close(config);
    (void)io_result();
    if (door.local_connection) return;
    if (first.front() == 'I' || first.front() == 'H') door.use_bios_driver = false;
    if (first.front() == 'P') door.local_echo = false;
}

void local_setup() {
    door.caller_mode = 'K';
    door.home_dir = dos::current_directory();
    door.baud_text = "Local";
    door.user_name = "SYSOP";
    door.first_name = "SYSOP";
    std::uint8_t* sys = door.pcb_sys.raw;
    set_field(sys, pcbsys::logon_time, 5, now_text().view());
    set_field(sys, pcbsys::caller_alarm, 2, "-1");
    set_int16(sys, pcbsys::user_record, 1);
    set_int16(sys, pcbsys::logon_minute, minutes_since_midnight());
    set_int16(sys, pcbsys::time_allowed, 120);
    set_int16(sys, pcbsys::conference_add, 0);
    set_int16(sys, pcbsys::credit_minutes, 0);
    set_int16(sys, pcbsys::earlier_use, 0);
    sys[pcbsys::conference] = 0;
    sys[pcbsys::graphics] = 'N';
    door.ansi_graphics = false;
    read_pcboard_dat();
    load_user();
    if (door.host_cfg.local_graphics) {
        door.ansi_graphics = true;
        sys[pcbsys::graphics] = 'Y';
    }
}

void door_exit() {
    if (!door.local_mode && door.exit_pending) {
        closing_lines();
        hang_up();
        if (door.event_ran || door.host_cfg.offhook_at_logoff) going_off_hook();
    }
    save_user();
    if (door.local_mode) {
        close_status_line();
    } else {
        if (door.exit_pending) std::memset(door.pcb_sys.raw + 9, ' ', 128 - 9);
        write_pcboard_sys();
    }
    close_port();
    door.use_bios_driver = true;
    if (door.debug_log_open) close_debug_log();
    dos::terminate_program(0);
}

void closing_lines() {
    bool quick = door.command_line.starts_with("Q");
    update_last_call();
    std::uint8_t* user = door.user_rec.raw;
    std::memcpy(user + users::last_time_on, door.pcb_sys.raw + pcbsys::logon_time, 5);

    std::int32_t now = minutes_since_midnight();
    std::int32_t used = now - sys_int(pcbsys::logon_minute);
    std::int32_t today_part = used;
    if (now < sys_int(pcbsys::logon_minute)) {
        used += day_minutes;
        today_part = now;
    }
    std::int32_t today =
        std::int32_t{user_int(users::minutes_today)} + today_part - sys_int(pcbsys::credit_minutes);
    set_int16(user, users::minutes_today, static_cast<std::int16_t>(today));

    door.line_count = -10000;
    if (!quick) {
        door.showing_closing = true;
        display_file(door.host_cfg.closing_file.view(), 2);
        door.showing_closing = false;
    }
    newline();
    show_and_log(("Minutes Used: " + long_to_text(used)).view(), true);
    newline();
    display_green(("Thanks for calling, " + door.first_name).view());
    display_line("!");
    reset_colour();

    log_closing(door.caller_mode == 'G' ? " Off Automatically" : " Off Abnormally");
    log_line(asterisks);
    if (event_due()) start_event();
    if (door.host_cfg.exit_to_dos_after_call && door.pcb_sys.raw[pcbsys::sysop_flag] == ' ')
        door.pcb_sys.raw[pcbsys::sysop_flag] = 'X';
    door.exit_stage = -77;
}

void update_last_call() {
    Str<8> today = today_yymmdd();
    std::uint8_t* user = door.user_rec.raw;
    if (get_field(user, users::last_date_on, 6).view() == today.view()) return;
    set_field(user, users::last_date_on, 6, today.view());
    set_int16(user, users::minutes_today, 0);
}
