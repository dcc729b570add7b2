// DoorState: the kit's one global record of the call, and the host records it holds.
// Every kit part reads and writes it; it lives for the whole run.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/heap_text.h"
#include "doorkit/util/path_text.h"
#include "doorkit/util/str.h"
#include "doorkit/util/text_file.h"

// The kit's version: its number, shown at the end of the status line's first help row,
// and its date, which follows the number in "$door.err" and in --version.
constexpr std::string_view kit_version = "3.0";
constexpr std::string_view kit_date = "06-02-89";

// Key codes with a meaning of their own to every part of the kit and the store.
constexpr std::uint8_t key_ctrl_k = 11;        // the caller's or sysop's output cancel
constexpr std::uint8_t key_call_ending = 227;  // no key: the call is ending
constexpr std::uint8_t key_none = 255;         // no key for the caller
// key_call_ending as the one-character line the line editor gives back.
constexpr std::string_view line_call_ending = "\xE3";

// line_count's marks: at or above line_count_cancelled output was cancelled (pages and
// displays stop); above line_count_cancel_seen the line editor still takes it as
// cancelled and drops the keys the cancel stuffed; line_count_non_stop starts a count
// that no page end reaches.
constexpr std::int16_t line_count_cancelled = 2000;
constexpr std::int16_t line_count_cancel_seen = 1000;
constexpr std::int16_t line_count_non_stop = -30000;

// PCBOARD.SYS: exactly 128 bytes. Offsets of the fields the door uses.
struct PcbSysRecord {
    std::uint8_t raw[128];
};
namespace pcbsys {
constexpr int display = 0;           // 2, "-1" on / " 0" off
constexpr int printer = 2;           // 2
constexpr int page_bell = 4;         // 2
constexpr int caller_alarm = 6;      // 2
constexpr int sysop_flag = 8;        // 1, ' ', 'N' or 'X'
constexpr int error_corrected = 9;   // 2
constexpr int graphics = 11;         // 1, 'Y', 'N' or '7'
constexpr int port_speed = 13;       // 5
constexpr int connect_speed = 18;    // 5
constexpr int user_record = 23;      // int16, 1-based
constexpr int first_name = 25;       // 15
constexpr int logon_minute = 52;     // int16
constexpr int earlier_use = 54;      // int16, signed minutes
constexpr int logon_time = 56;       // 5, HH:MM
constexpr int time_allowed = 61;     // int16
constexpr int conference = 65;       // byte
constexpr int conference_add = 76;   // int16
constexpr int credit_minutes = 78;   // int16
constexpr int language = 80;         // 4
constexpr int full_name = 84;        // 25
constexpr int minutes_left = 109;    // int16
constexpr int com_port_digit = 125;  // 1
}  // namespace pcbsys

// One record of the USERS file: exactly 400 bytes.
struct PcbUserRecord {
    std::uint8_t raw[400];
};
namespace users {
constexpr int city = 25;               // 24
constexpr int password = 49;           // 12
constexpr int business_phone = 61;     // 13
constexpr int home_phone = 74;         // 13
constexpr int last_date_on = 87;       // 6, YYMMDD
constexpr int last_time_on = 93;       // 5, HH:MM
constexpr int security = 107;          // byte
constexpr int times_on = 108;          // int16
constexpr int page_length = 110;       // byte
constexpr int uploads = 111;           // int16
constexpr int downloads = 113;         // int16
constexpr int comment1 = 123;          // 30
constexpr int comment2 = 153;          // 30
constexpr int minutes_today = 183;     // int16
constexpr int expiry_date = 185;       // 6, YYMMDD; '0' first = none
constexpr int expired_security = 191;  // byte
constexpr int last_conference = 192;   // byte
constexpr int bytes_down = 208;        // 8, MBF double
constexpr int bytes_up = 216;          // 8, MBF double
constexpr int option_bits = 392;       // bit 4: hot keys
constexpr int conf_macro = 393;        // byte, $CONF$
constexpr int scratch_number = 394;    // byte, $SCRATCH$ / $MAIL$
constexpr int record_size = 400;
}  // namespace users

// The values the door takes from PCBOARD.DAT.
struct PcbDatSettings {
    HeapText sysop_name;          // line 2
    bool local_graphics = false;  // line 5
    // The host's file names, kept whole (a DOS-form name keeps the length the file
    // layer or the display took).
    PathText<64> users_path;              // line 29
    PathText<64> caller_log_path;         // line 30 (+ node number on a network)
    PathText<64> node_status_path;        // line 41
    PathText<50> closing_file;            // line 47
    HeapText offhook_command;             // line 56
    bool offhook_at_logoff = false;       // line 61
    bool allow_all_chars = false;         // line 71
    bool exit_to_dos_after_call = false;  // line 78
    bool check_expiration = false;        // line 81
    std::int32_t keyboard_timeout = 0;    // line 89, minutes
    bool network = false;                 // line 90
    HeapText node_number;                 // line 91
    Str<4> archive_ext = ".ZIP";          // line 96
    HeapText sysop_macros[10];            // lines 97-106
    bool event_active = false;            // line 112
    Str<7> event_time;                    // line 113, HH:MM
    std::int32_t event_lead_minutes = 0;  // line 114
    bool event_keep_limit = false;        // line 116
    HeapText printer_port;                // line 119
};

// The files the host handed the call over with: PCBoard's three, or one drop file of
// today's BBSes (DOOR32.SYS, DOOR.SYS) from which the same records are filled.
enum class HostFiles : std::uint8_t { pcboard, door32_sys, door_sys };

struct DoorState {
    // Host files.
    HostFiles host_files = HostFiles::pcboard;
    PathText<255> drop_file_path;  // the drop file read at start-up (not written back)
    PcbSysRecord pcb_sys;
    PcbUserRecord user_rec;
    PcbDatSettings host_cfg;

    // Command line and paths.
    int param_count = 0;  // command-line parameters given
    // The parameters, 1-based in the text: params[0] is parameter 1. Names are kept
    // whole; a DOS-form name keeps its DOS length (PathText).
    PathText<255> params[8];
    PathText<50> config_file_name;
    PathText<50> system_dir;
    PathText<50> home_dir;
    PathText<50> comspec;
    PathText<50> door_bat_path;
    PathText<50> pcbsys_path;
    PathText<50> door_res_path;
    PathText<50> scratch_name;
    PathText<50> mail_name;
    PathText<50> debug_log_name;

    // Modes and flags.
    bool check_only = false;  // --check: report what a call would use, run none
    bool local_mode = false;
    char caller_mode = '-';
    bool non_stop = false;
    bool local_connection = true;
    bool use_bios_driver = true;
    bool local_echo = true;
    bool ansi_graphics = false;
    bool seven_bit = false;
    std::int16_t com_port = 0;
    bool ignore_cts = false;
    bool exit_pending = false;
    bool event_ran = false;
    std::int16_t exit_stage = -99;
    bool debug_log_open = false;
    TextFile debug_log;
    bool time_warning_pending = true;

    // Caller.
    Str<8> baud_text;
    Str<30> user_name;
    Str<20> first_name;
    Str<4> language_ext;
    std::int16_t security_level = 0;

    // Time.
    std::int32_t last_tick = 0;
    char activity_code = '0';

    // Shared work texts and counts.
    Str255 command_line;
    Str255 current_word;  // the last word (cut to 128) or a work text of the kit
    Str<128> type_ahead;
    // What was typed on the line the end of the call cut off (line_input then hands
    // back the one-character line 227), for a store that keeps it (a comment).
    Str255 cut_off_line;
    // The closing file is being shown at an abnormal end: the ending call does not
    // stop it (the lines after it go out as well).
    bool showing_closing = false;
    // What the caller types now is a secret (a card number, an expiry date): its echo
    // reaches the debug log masked. Everything else typed is copied as typed.
    bool secret_input = false;
    // The store seals its orders: a secret's echo reaches the local screen masked too
    // (a console's scrollback or log keeps nothing), the caller's own screen unchanged.
    bool local_secrets_masked = false;
    std::int16_t line_count = 0;
    std::int16_t last_warned_minutes = 99;

    // Door name shown on the status line, in the shell message and in $door.err.
    Str<20> product_name;

    // Colours: the parameter parts of the SGR sequences and the one-entry cache.
    Str<8> colour_table[9];
    Str<20> last_colour_code = "none";

    // Sysop console.
    bool status_line_shown = false;
    bool print_echo = false;
    bool chat_active = false;
    bool awaiting_caller = false;  // get_key's last key came from the caller's line
    bool input_file_active = false;
    TextFile input_file;
    Str255 flagged_files;
};

extern DoorState door;

// Sets DoorState to its initial values and takes the command line (program start).
// Options come before the parameters: --line LINE names the caller's line as DOOR_COM1
// does (and wins over it), --check asks for a report instead of a call.
void init_door_state(int argc, const char* const* argv);
// True when LOCAL is the command line's last parameter (of the first eight).
bool local_requested();

// Convenience for the PCBOARD.SYS switches: true when the field's first character is '-'.
inline bool pcb_switch_on(int offset) {
    return door.pcb_sys.raw[offset] == '-';
}
