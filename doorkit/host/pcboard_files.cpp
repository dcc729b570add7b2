// PCBoard's door files: the 128-byte PCBOARD.SYS, the 150-line PCBOARD.DAT and the
// caller's 400-byte USERS record. Every byte the door does not interpret is carried
// through unchanged from the read at start-up to the write-back at the end.
#include "doorkit/host/pcboard_files.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <variant>

#include "doorkit/host/door_check.h"
#include "doorkit/host/error_handling.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/local_console.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/dos_memory_blocks.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/files.h"
#include "platform/dos/system.h"

namespace {

constexpr int dat_lines = 150;
constexpr int last_needed_line = 119;  // the last line whose value the door uses
constexpr std::uint16_t dat_buffer_size = 8704;
constexpr char end_of_text = '\x1A';

// How a line is read: a skipping read passes over '#' lines, a value read takes
// whatever line comes next.
enum class Take : std::uint8_t { skip, value };

// How a line's value is converted for the field it fills.
enum class Kind : std::uint8_t {
    none,         // read, not kept
    text,         // its first 254 characters, kept on the heap
    short_text,   // cut to the field's length
    path,         // the whole line, however long (a file name)
    flag,         // true when it starts with '-' or 'Y'
    number,       // number_value
    com_port,     // "COMn" as port n - 1; anything shorter, or "NONE", is -1
    colour_held,  // kept for the next line
    colour,       // this line, ";" and the line held before it
};

// The field a line fills.
using DatField = std::variant<std::monostate, HeapText*, bool*, std::int32_t*, std::int16_t*,
                              PathText<64>*, PathText<50>*, Str<4>*, Str<7>*, Str<8>*>;

struct DatLine {
    int line;
    Take take;
    Kind kind = Kind::none;
    DatField field = std::monostate{};
};

constexpr PcbDatSettings& cfg = door.host_cfg;

// Every line the door reads as a value read or keeps, in order of line number; every
// other line is a skipping read whose value is not kept.
constexpr DatLine dat_table[] = {
    {2, Take::value, Kind::text, &cfg.sysop_name},
    {4, Take::value},
    {5, Take::value, Kind::flag, &cfg.local_graphics},
    {25, Take::value},
    {26, Take::value},
    {28, Take::value},
    {29, Take::value, Kind::path, &cfg.users_path},
    {30, Take::value, Kind::path, &cfg.caller_log_path},
    {31, Take::value},
    {32, Take::value},
    {33, Take::value},
    {34, Take::value},
    {35, Take::value},
    {36, Take::value},
    {37, Take::value},
    {38, Take::value},
    {41, Take::value, Kind::path, &cfg.node_status_path},
    {42, Take::value},
    {46, Take::value},
    {47, Take::value, Kind::path, &cfg.closing_file},
    {52, Take::skip, Kind::com_port, &door.com_port},
    {53, Take::value},
    {54, Take::value},
    {55, Take::value},
    {56, Take::value, Kind::text, &cfg.offhook_command},
    {57, Take::value, Kind::flag, &door.ignore_cts},
    {58, Take::value},
    {61, Take::value, Kind::flag, &cfg.offhook_at_logoff},
    {71, Take::value, Kind::flag, &cfg.allow_all_chars},
    {72, Take::value},
    {77, Take::value},
    {78, Take::value, Kind::flag, &cfg.exit_to_dos_after_call},
    {81, Take::value, Kind::flag, &cfg.check_expiration},
    {82, Take::value},
    {84, Take::value},
    {86, Take::value},
    {87, Take::value},
    {89, Take::value, Kind::number, &cfg.keyboard_timeout},
    {90, Take::value, Kind::flag, &cfg.network},
    {91, Take::value, Kind::text, &cfg.node_number},
    {92, Take::value},
    {94, Take::value},
    {96, Take::value, Kind::short_text, &cfg.archive_ext},
    {97, Take::value, Kind::text, &cfg.sysop_macros[0]},
    {98, Take::value, Kind::text, &cfg.sysop_macros[1]},
    {99, Take::value, Kind::text, &cfg.sysop_macros[2]},
    {100, Take::value, Kind::text, &cfg.sysop_macros[3]},
    {101, Take::value, Kind::text, &cfg.sysop_macros[4]},
    {102, Take::value, Kind::text, &cfg.sysop_macros[5]},
    {103, Take::value, Kind::text, &cfg.sysop_macros[6]},
    {104, Take::value, Kind::text, &cfg.sysop_macros[7]},
    {105, Take::value, Kind::text, &cfg.sysop_macros[8]},
    {106, Take::value, Kind::text, &cfg.sysop_macros[9]},
    {107, Take::value},
    {109, Take::value},
    {110, Take::value, Kind::colour_held},
    {111, Take::value, Kind::colour, &door.colour_table[0]},
    {112, Take::value, Kind::flag, &cfg.event_active},
    {113, Take::skip, Kind::short_text, &cfg.event_time},
    {114, Take::value, Kind::number, &cfg.event_lead_minutes},
    {115, Take::value},
    {116, Take::value, Kind::flag, &cfg.event_keep_limit},
    {118, Take::value},
    {119, Take::value, Kind::text, &cfg.printer_port},
    {120, Take::value},
    {149, Take::value},
};

// Each row's field is of the type its conversion fills.
constexpr bool fits(const DatLine& row) {
    const DatField& f = row.field;
    switch (row.kind) {
        case Kind::none:
        case Kind::colour_held:
            return std::holds_alternative<std::monostate>(f);
        case Kind::text:
            return std::holds_alternative<HeapText*>(f);
        case Kind::short_text:
            return std::holds_alternative<Str<4>*>(f) || std::holds_alternative<Str<7>*>(f);
        case Kind::path:
            return std::holds_alternative<PathText<64>*>(f) ||
                   std::holds_alternative<PathText<50>*>(f);
        case Kind::flag:
            return std::holds_alternative<bool*>(f);
        case Kind::number:
            return std::holds_alternative<std::int32_t*>(f);
        case Kind::com_port:
            return std::holds_alternative<std::int16_t*>(f);
        case Kind::colour:
            return std::holds_alternative<Str<8>*>(f);
    }
    return false;
}

// The reader walks the rows once, in step with the lines.
constexpr bool table_is_sound() {
    int last = 1;
    for (const DatLine& row : dat_table) {
        if (row.line <= last || row.line > dat_lines || !fits(row)) return false;
        last = row.line;
    }
    return true;
}
static_assert(table_is_sound(), "PCBOARD.DAT rows out of order or filling a field of another type");

// The reader's state while it walks the file.
struct DatReader {
    TextFile file;
    PathText<50> path;
    int line = 0;
    bool ended = false;       // the end of the file has been met
    bool incomplete = false;  // it ended before the last line the door uses
    Str255 held_colour;       // line 110, until line 111 joins it
    std::string whole_line;   // the last line read, however long (the file names)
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

// Line 52's port: the digit after "COM" less one; no digit, or "NONE", is no port.
std::int16_t com_port_value(const Str255& v) {
    if (v.size() < 4 || v[3] == 'E') return -1;
    return static_cast<std::int16_t>(v.code(3) - '1');
}

// Puts text into the text field named, which keeps it as its type does (a text cut to its
// length, a file name of this system whole).
void put_text(const DatField& field, std::string_view text) {
    std::visit(
        [text](auto target) {
            if constexpr (requires { *target = text; }) *target = text;
        },
        field);
}

// Stores one line's value into the field its row names, converted as the row says.
void store_dat_value(DatReader& r, const DatLine& row, const Str255& v) {
    switch (row.kind) {
        case Kind::none:
            break;
        case Kind::text:
            save_heap_text(*std::get<HeapText*>(row.field), Str<254>(v).view());
            break;
        case Kind::short_text:
            put_text(row.field, v.view());
            break;
        case Kind::path:
            put_text(row.field, r.whole_line);
            break;
        case Kind::flag:
            *std::get<bool*>(row.field) = is_true(v);
            break;
        case Kind::number:
            *std::get<std::int32_t*>(row.field) = number_value(v.view());
            break;
        case Kind::com_port:
            *std::get<std::int16_t*>(row.field) = com_port_value(v);
            break;
        case Kind::colour_held:
            r.held_colour = v;
            break;
        case Kind::colour:
            put_text(row.field, (v + ";" + r.held_colour).view());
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
    const DatLine* row = std::begin(dat_table);
    for (int n = 2; n <= dat_lines && !r.incomplete; ++n) {
        const bool listed = row != std::end(dat_table) && row->line == n;
        take_line(r, listed ? row->take : Take::skip, value);
        if (listed) store_dat_value(r, *row++, value);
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
