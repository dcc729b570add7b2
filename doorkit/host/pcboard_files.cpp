// PCBoard's door files: the 128-byte PCBOARD.SYS, the 150-line PCBOARD.DAT and the
// caller's 400-byte USERS record. Every byte the door does not interpret is carried
// through unchanged from the read at start-up to the write-back at the end.
#include "doorkit/host/pcboard_files.h"

#include <cstring>
#include <string>
#include <utility>

#include "doorkit/host/door_check.h"
#include "doorkit/host/error_handling.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/local_console.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/files.h"
#include "platform/dos/system.h"

namespace {

constexpr int dat_lines = 150;
constexpr int last_needed_line = 119;  // the last line whose value the door uses
constexpr std::uint16_t dat_buffer_size = 8704;
constexpr char end_of_text = '\x1A';

// How a PCBOARD.DAT line is taken and where its value goes.
enum class Take : std::uint8_t { skip, value };
enum class Kind : std::uint8_t { none, text, flag, number, special };

struct DatLine {
    Take take;
    Kind kind;
};

// The reader's state while it walks the file.
struct DatReader {
    TextFile file;
    PathText<50> path;
    int line = 0;
    bool ended = false;       // the end of the file has been met
    bool incomplete = false;  // it ended before the last line the door uses
    Str255 colour_110;
    std::string whole_line;  // the last line read, however long (the file names)
};

bool is_true(const Str255& v) {
    return v.front() == '-' || v.front() == 'Y';
}

// The first 9 characters as a decimal number after leading spaces; anything else 0.
std::int32_t number_value(std::string_view text) {
    text = text.substr(0, 9);
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return 0;
    std::int32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// One line of the file; once the file has ended every further line is empty. (The
// line reader gives a line of one Ctrl-Z at the end of the text.)
void next_line(DatReader& r, Str255& out) {
    out.clear();
    r.whole_line.clear();
    if (r.ended) return;
    read_buffered_whole_line(r.file, r.whole_line);
    if (r.whole_line.size() == 1 && r.whole_line[0] == end_of_text) {
        r.whole_line.clear();
        r.ended = true;
    }
    out = r.whole_line;  // the rest of a line past 255 is dropped
}

void take_line(DatReader& r, Take take, Str255& out) {
    next_line(r, out);
    while (take == Take::skip && out.front() == '#' && !r.ended) next_line(r, out);
    ++r.line;
    if (r.ended && r.line <= last_needed_line) r.incomplete = true;
}

// The line table: which lines are value reads (every other line is a skipping read).
bool is_value_line(int n) {
    static const int values[] = {2,   4,   5,   25,  26,  28,  29,  30,  31,  32,  33,  34,  35,
                                 36,  37,  38,  41,  42,  46,  47,  53,  54,  55,  56,  57,  58,
                                 61,  71,  72,  77,  78,  81,  82,  84,  86,  87,  89,  90,  91,
                                 92,  94,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106,
                                 107, 109, 110, 111, 112, 114, 115, 116, 118, 119, 120, 149};
    for (int v : values)
        if (v == n) return true;
    return false;
}

// Stores the value of line n into host_cfg and DoorState.
void store_dat_value(DatReader& r, int n, const Str255& v) {
    PcbDatSettings& c = door.host_cfg;
    const Str<254> text(v);
    switch (n) {
        case 2:
            save_heap_text(c.sysop_name, text.view());
            break;
        case 5:
            c.local_graphics = is_true(v);
            break;
        case 29:
            c.users_path = r.whole_line;
            break;
        case 30:
            c.caller_log_path = r.whole_line;
            break;
        case 41:
            c.node_status_path = r.whole_line;
            break;
        case 47:
            c.closing_file = r.whole_line;
            break;
        case 52:
            door.com_port = v.size() < 4  ? -1
                            : v[3] == 'E' ? -1
                                          : static_cast<std::int16_t>(v.code(3) - '1');
            break;
        case 56:
            save_heap_text(c.offhook_command, text.view());
            break;
        case 57:
            door.ignore_cts = is_true(v);
            break;
        case 61:
            c.offhook_at_logoff = is_true(v);
            break;
        case 71:
            c.allow_all_chars = is_true(v);
            break;
        case 78:
            c.exit_to_dos_after_call = is_true(v);
            break;
        case 81:
            c.check_expiration = is_true(v);
            break;
        case 89:
            c.keyboard_timeout = number_value(v.view());
            break;
        case 90:
            c.network = is_true(v);
            break;
        case 91:
            save_heap_text(c.node_number, text.view());
            break;
        case 96:
            c.archive_ext = text.view();
            break;
        case 110:
            r.colour_110 = v;
            break;
        case 111:
            door.colour_table[0] = (v + ";" + r.colour_110).view();
            break;
        case 112:
            c.event_active = is_true(v);
            break;
        case 113:
            c.event_time = v.view();
            break;
        case 114:
            c.event_lead_minutes = number_value(v.view());
            break;
        case 116:
            c.event_keep_limit = is_true(v);
            break;
        case 119:
            save_heap_text(c.printer_port, text.view());
            break;
        default:
            if (n >= 97 && n <= 106) save_heap_text(c.sysop_macros[n - 97], text.view());
            break;
    }
}

void check_version(const Str255& first) {
    if (first.code(20) == '1' && first.code(21) == '4') return;
    console_write("Warning: DOOR not tested with this version of PCBoard!\r\n");
}

// A PCBOARD.SYS the host did not fill for a logged-on caller.
bool pcb_sys_unusable(std::int32_t bytes_read) {
    const std::uint8_t* raw = door.pcb_sys.raw;
    if (bytes_read < static_cast<std::int32_t>(sizeof door.pcb_sys.raw)) return true;
    if (raw[pcbsys::full_name] <= ' ') return true;
    std::uint8_t a = raw[pcbsys::user_record], b = raw[pcbsys::user_record + 1];
    return (a == ' ' && b == ' ') || (a == '-' && b == '1');
}

[[noreturn]] void refuse_pcb_sys() {
    if (door.check_only) check_refused("User not logged in or Invalid PCBOARD.SYS!");
    console_write("User not logged in or Invalid PCBOARD.SYS!\r\n");
    if (door.caller_mode == '-' || door.caller_mode == 'N' || door.caller_mode == 'R')
        file_delete(door.door_bat_path.view());
    delay_millis(2000);
    dos::terminate_program(0);
}

template <std::size_t N>
void take_text(Str<N>& out, int offset, int width) {
    Str255 field = get_field(door.pcb_sys.raw, offset, width);
    trim_right(field);
    out = field.view();
}

std::int16_t record_number() {
    return get_int16(door.pcb_sys.raw, pcbsys::user_record);
}

}  // namespace

void read_pcboard_sys() {
    std::int16_t handle = file_open(door.pcbsys_path.view(), 0);
    if (handle < 0) cant_open_exit();
    std::int32_t got = file_read(handle, door.pcb_sys.raw, sizeof door.pcb_sys.raw);
    file_close(handle);
    if (pcb_sys_unusable(got)) refuse_pcb_sys();
    door.local_connection = door.pcb_sys.raw[pcbsys::connect_speed] == 'L';
    take_text(door.baud_text, pcbsys::connect_speed, 5);
    door.ansi_graphics = door.pcb_sys.raw[pcbsys::graphics] == 'Y';
    take_text(door.first_name, pcbsys::first_name, 15);
    take_text(door.language_ext, pcbsys::language, 4);
}

namespace {

// A file name longer than the system takes is refused by its line, never cut and used.
void refuse_names_too_long() {
    const PcbDatSettings& c = door.host_cfg;
    const std::pair<int, std::string_view> names[] = {{29, c.users_path.view()},
                                                      {30, c.caller_log_path.view()},
                                                      {41, c.node_status_path.view()},
                                                      {47, c.closing_file.view()}};
    for (const auto& [line, name] : names)
        if (name.size() > system_path_limit)
            error_exit("PCBOARD.DAT line " + std::to_string(line) +
                       " names a file longer than the system takes: " + std::string(name));
}

}  // namespace

void read_pcboard_dat() {
    PathText<50> path = join_path(door.system_dir.view(), "PCBOARD.DAT");
    DatReader r;
    r.path = path;
    assign_text_file(r.file, path.view());
    text_reset(r.file);
    if (io_result() != 0) cant_open_exit();
    text_set_read_budget(r.file, host_text_budget);
    DosBlock block;
    get_dos_block(block, dat_buffer_size);
    if (block.ptr) text_set_buffer(r.file, block.ptr, dat_buffer_size);

    Str255 value;
    take_line(r, Take::skip, value);
    check_version(value);
    for (int n = 2; n <= dat_lines && !r.incomplete; ++n) {
        take_line(r, is_value_line(n) ? Take::value : Take::skip, value);
        if (n == 113) value.truncate(7);
        store_dat_value(r, n, value);
    }
    text_close(r.file);
    (void)io_result();
    if (block.ptr) free_dos_block(block);
    // A file cut short would leave the USERS path and the rest as empty texts.
    if (r.incomplete) error_exit("Incomplete file: " + r.path.str());

    if (door.host_cfg.network)
        door.host_cfg.caller_log_path += heap_text_value(door.host_cfg.node_number).view();
    refuse_names_too_long();
    door.seven_bit = door.pcb_sys.raw[pcbsys::graphics] == '7';
}

void load_user() {
    read_user_record(door.user_rec, record_number());
    const std::uint8_t* u = door.user_rec.raw;
    Str255 expiry = get_field(u, users::expiry_date, 6);
    bool expired = door.host_cfg.check_expiration && expiry.front() != '0' &&
                   expiry.view() < today_yymmdd().view();
    door.security_level = expired ? u[users::expired_security] : u[users::security];
    if (!door.local_mode) take_text(door.user_name, pcbsys::full_name, 25);
}

void save_user() {
    accrue_time();
    if (door.pcb_sys.raw[pcbsys::conference] > 39) {
        door.pcb_sys.raw[pcbsys::conference] = 0;
        door.user_rec.raw[users::last_conference] = 0;
    }
    write_user_record(door.user_rec, record_number());
}

void read_user_record(PcbUserRecord& record, std::int16_t number) {
    const auto& path = door.host_cfg.users_path;
    std::int16_t handle = file_open(path.view(), 2);
    if (handle < 0) cant_open_exit();
    // A record number below 1 names no record; reading it would seek before the file.
    std::int32_t got = -1;
    if (number >= 1) {
        file_seek_record(handle, static_cast<std::uint16_t>(number - 1), users::record_size, 0);
        got = file_read(handle, record.raw, users::record_size);
    }
    file_close(handle);
    if (got < users::record_size) error_exit("Error reading USER record");
}

void write_user_record(const PcbUserRecord& record, std::int16_t number) {
    // A call from a drop file has no USERS file; the BBS keeps its own records.
    if (number < 1 || door.host_files != HostFiles::pcboard) return;
    const auto& path = door.host_cfg.users_path;
    std::int16_t handle = file_open(path.view(), 2);
    if (handle < 0) return;
    // One 400-byte write at the record's place, on the disk before the call is done; a
    // write that fails or comes back short is a run-time error, never a silent loss.
    file_seek_record(handle, static_cast<std::uint16_t>(number - 1), users::record_size, 0);
    std::uint16_t r = file_write_all(handle, record.raw, users::record_size);
    if (r == 0) r = file_commit(handle);
    file_close(handle);
    if (r != 0) dos::runtime_error(r);
}

// Written beside the old file and renamed over it: the host never finds PCBOARD.SYS
// empty or half-written, whenever the door is stopped, and finds it as it set it (a
// link still a link, the mode, owner and group kept). A file that cannot be created is
// skipped; one that cannot be written whole is a run-time error.
void write_pcboard_sys() {
    if (door.host_files != HostFiles::pcboard) return;  // never create a PCBOARD.SYS
    dos::Replacement replacement;
    if (!dos::create_replacement(door.pcbsys_path.view(), replacement).ok()) return;
    std::int16_t handle = static_cast<std::int16_t>(replacement.handle);
    std::uint16_t r = file_write_all(handle, door.pcb_sys.raw, sizeof door.pcb_sys.raw);
    if (r == 0) r = file_commit(handle);
    file_close(handle);
    if (r == 0) r = dos::put_replacement(replacement).error;
    if (r != 0) {
        dos::discard_replacement(replacement);
        dos::runtime_error(r);
    }
}
