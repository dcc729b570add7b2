// Drop files of today's BBSes. A BBS that is not PCBoard hands the caller over with one
// text file (DOOR32.SYS or DOOR.SYS) instead of PCBOARD.SYS, PCBOARD.DAT and a USERS
// file. The reader fills the same records the kit works on, so the rest of the door runs
// the call as under PCBoard; what the drop file does not carry gets the defaults below,
// and nothing is written back (the BBS keeps its own time accounting and user records).
//
//   caller log        CALLER<node> in the door's directory (its current directory)
//   debug log         DEBUG<node>.OUT there too (with KELDEBUG=ON)
//   scheduled event   none; closing file none; sysop macros none; no expiry check
//   keyboard time-out DOOR_KEYBOARD_TIMEOUT minutes (0 = none), else 10
//   the line          DOOR_COM<n>, where set; else the socket DOOR32.SYS names; else
//                     standard input and output (a BBS's "standard I/O" door)
//   all characters    allowed: a UTF-8 caller's letters reach the door as CP437
#include "doorkit/host/drop_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit/host/door_state.h"
#include "doorkit/host/error_handling.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/line_names.h"
#include "platform/dos/system.h"

namespace {

constexpr int lines_read = 60;  // DOOR.SYS has 52; anything after is ignored
constexpr std::int32_t most_minutes = 32000;
constexpr char end_of_text = '\x1A';

// The drop file's lines, 1-based through line(), with the name used in messages.
struct DropLines {
    std::string_view kind;  // "DOOR32.SYS" or "DOOR.SYS"
    std::vector<Str255> lines;

    bool has(int n) const { return n >= 1 && n <= static_cast<int>(lines.size()); }
};

// What every drop file tells about the call, before it is put into the records.
struct CallFacts {
    std::int16_t com_port = 0;  // 0 for COM1
    Str<8> connect_speed;
    Str<8> port_speed;
    Str<30> name;
    std::int32_t security = 0;
    std::int32_t minutes = 0;
    char graphics = 'N';  // 'Y', 'N' or '7', as PCBOARD.SYS byte 11
    std::int32_t node = 1;
    std::int32_t record = 1;
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// A whole decimal number with an optional sign and blanks around it; nothing else.
bool whole_number(std::string_view text, std::int32_t& out) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 9) return false;
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = negative ? -value : value;
    return true;
}

std::int32_t clamp(std::int32_t v, std::int32_t low, std::int32_t high) {
    return v < low ? low : v > high ? high : v;
}

[[noreturn]] void refuse(const DropLines& d, int n, std::string_view what,
                         std::string_view problem) {
    // The line comes first, so a long path cut off at the end still leaves it named.
    std::string message = std::string(d.kind) + " line " + std::to_string(n) + " (" +
                          std::string(what) + ") " + std::string(problem) + ": " +
                          door.drop_file_path.str();
    error_exit(message);
}

const Str255& need(const DropLines& d, int n, std::string_view what) {
    if (!d.has(n)) refuse(d, n, what, "is missing");
    return d.lines[static_cast<std::size_t>(n - 1)];
}

std::string_view optional_line(const DropLines& d, int n) {
    return d.has(n) ? trimmed(d.lines[static_cast<std::size_t>(n - 1)].view()) : "";
}

std::int32_t lenient_number(const DropLines& d, int n, std::int32_t fallback) {
    std::int32_t v = 0;
    return whole_number(optional_line(d, n), v) ? v : fallback;
}

std::int32_t minutes_from(const DropLines& d, int n, std::string_view what) {
    std::int32_t v = 0;
    const Str255& given = need(d, n, what);
    if (!whole_number(given.view(), v))
        refuse(d, n, what, "is not a number: \"" + std::string(trimmed(given.view())) + "\"");
    return clamp(v, 0, most_minutes);
}

DropLines read_lines(std::string_view kind, std::string_view path) {
    DropLines d{kind, {}};
    TextFile file;
    assign_text_file(file, path);
    text_reset(file);
    if (io_result() != 0) cant_open_exit();
    text_set_read_budget(file, host_text_budget);
    Str255 line;
    while (static_cast<int>(d.lines.size()) < lines_read) {
        read_buffered_line(file, line, 256);
        if (line.size() == 1 && line[0] == end_of_text) break;
        d.lines.push_back(line);
    }
    text_close(file);
    (void)io_result();
    return d;
}

// A connect or port speed as PCBOARD.SYS holds it (5 characters): a number that fits,
// else 38400 for a line whose drop file gives none (0 is common for sockets).
Str<8> speed_text(std::string_view given) {
    std::int32_t v = 0;
    if (whole_number(given, v) && v > 0) return Str<8>(std::to_string(v));
    return Str<8>("38400");
}

std::string line_note;
std::string warning;
bool handle_taken = false;
bool has_page_length = false;

// Why the handle on line 2 cannot be the line; "" when it can. A socket handle must be
// an inherited socket; a comm handle an inherited terminal, socket or pipe.
std::string handle_problem(std::string_view given, bool socket) {
    std::int32_t fd = -1;
    if (!whole_number(given, fd) || fd <= 0) return "no usable descriptor";
    std::string problem = dos::inherited_line_problem(fd);
    if (problem.empty() && socket && dos::descriptor_kind(fd) != dos::LineKind::socket)
        problem = "descriptor " + std::to_string(fd) + " is not a socket";
    return problem;
}

// The line of a DOOR32.SYS call with a handle: DOOR_COM1 where the sysop set it, else
// the descriptor the BBS passed, as if DOOR_COM1 were fd:N (for the door and for the
// transfer program it starts). BBSes often write -1 or 0 there, or a number that is not
// the caller's socket: the caller is then on standard input and output, when those are
// a socket or a terminal; anything else is refused.
void take_handle(const DropLines& d, bool socket) {
    if (!dos::get_env("DOOR_COM1").empty()) return;
    std::string_view what = socket ? "socket handle" : "comm handle";
    Str255 given = need(d, 2, what);
    std::string shown = "is \"" + std::string(trimmed(given.view())) + "\"";
    std::string problem = handle_problem(given.view(), socket);
    if (problem.empty()) {
        std::int32_t fd = 0;
        whole_number(given.view(), fd);
        dos::set_env("DOOR_COM1", "fd:" + std::to_string(fd));
        handle_taken = true;
        line_note = std::string(d.kind) + " line 2 (" + std::string(what) + ") " + shown +
                    ": the inherited descriptor";
        return;
    }
    warning = std::string(d.kind) + " line 2 (" + std::string(what) + ") " + shown + ": " + problem;
    dos::LineKind io = dos::standard_io_kind();
    if (io == dos::LineKind::socket || io == dos::LineKind::terminal) {
        // Left unset: the port takes standard I/O as for any call without DOOR_COM1.
        line_note = std::string(d.kind) + " line 2 (" + std::string(what) + ") " + shown + ": " +
                    problem + "; standard input and output are " + dos::line_kind_name(io);
        return;
    }
    // Kept short: the message is cut at 128 characters and the path must still show.
    if (problem == "no usable descriptor") problem = "no descriptor, and stdio is no socket or tty";
    refuse(d, 2, what, shown + ": " + problem);
}

CallFacts door32_facts(const DropLines& d) {
    CallFacts f;
    std::int32_t type = 0;
    if (!whole_number(need(d, 1, "comm type").view(), type) || type < 0 || type > 3)
        refuse(d, 1, "comm type", "is not 0, 1, 2 or 3");
    static const char* const names[] = {"",
                                        "comm type",
                                        "comm handle",
                                        "baud rate",
                                        "BBS software",
                                        "user record",
                                        "user's name",
                                        "alias",
                                        "security level",
                                        "minutes left",
                                        "emulation",
                                        "node"};
    for (int n = 2; n <= 11; ++n) need(d, n, names[n]);
    // Comm type 0 is what BBSes write for a "standard I/O" door as well as for a local
    // session: a local session is asked for by LOCAL on the command line, so here the
    // caller is on DOOR_COM1, else on standard input and output.
    f.com_port = 0;
    if (door.local_mode)
        line_note = "LOCAL: the sysop's session, no line";
    else if (type == 0)
        line_note = "DOOR32.SYS line 1 (comm type) is 0: a standard I/O door";
    else
        take_handle(d, type != 1);
    f.connect_speed = speed_text(optional_line(d, 3));
    f.port_speed = f.connect_speed;
    f.record = clamp(lenient_number(d, 5, 1), 1, 32767);
    f.name = optional_line(d, 6);
    if (f.name.empty()) f.name = optional_line(d, 7);
    if (f.name.empty()) refuse(d, 6, "user's name", "is empty, and so is the alias");
    f.security = clamp(lenient_number(d, 8, 0), 0, 255);
    f.minutes = minutes_from(d, 9, "minutes left");
    f.graphics = lenient_number(d, 10, 0) >= 1 ? 'Y' : 'N';
    f.node = clamp(lenient_number(d, 11, 1), 0, 999);
    return f;
}

// MM/DD/YY (or MM-DD-YY) as USERS stores dates, YYMMDD; "000000" when it is not one.
Str<8> yymmdd(std::string_view date) {
    date = trimmed(date);
    bool ok = date.size() == 8;
    for (int i : {0, 1, 3, 4, 6, 7}) ok = ok && date[i] >= '0' && date[i] <= '9';
    if (!ok) return Str<8>("000000");
    std::string out{date[6], date[7], date[0], date[1], date[3], date[4]};
    return Str<8>(out);
}

bool yes(std::string_view text) {
    text = trimmed(text);
    return !text.empty() && (text.front() == 'Y' || text.front() == 'y');
}

CallFacts door_sys_facts(const DropLines& d) {
    CallFacts f;
    // The lines the door cannot do without (older writers stop at 31; all are there).
    Str255 port = need(d, 1, "port");
    for (auto [n, what] : {std::pair{2, "connect speed"},
                           {4, "node"},
                           {10, "user's name"},
                           {15, "security level"},
                           {19, "minutes left"},
                           {20, "graphics"},
                           {21, "page length"}})
        need(d, n, what);
    std::string_view p = trimmed(port.view());
    bool com = p.size() >= 4 && (p[0] == 'C' || p[0] == 'c') && (p[1] == 'O' || p[1] == 'o') &&
               (p[2] == 'M' || p[2] == 'm') && p[3] >= '0' && p[3] <= '9';
    if (!com) refuse(d, 1, "port", "is not COM0: to COM9:");
    // COM0: (local) is a call too unless LOCAL is on the command line, on COM1's line:
    // DOOR_COM1, else standard input and output, as for COM1 itself.
    int number = p[3] - '0';
    f.com_port = static_cast<std::int16_t>(number == 0 ? 0 : number - 1);
    line_note = "DOOR.SYS line 1 (port) is " + std::string(p);
    f.connect_speed = speed_text(optional_line(d, 2));
    std::int32_t dte = 0;
    f.port_speed = whole_number(optional_line(d, 5), dte) && dte > 0
                       ? speed_text(optional_line(d, 5))
                       : f.connect_speed;
    f.node = clamp(lenient_number(d, 4, 1), 0, 999);
    f.name = optional_line(d, 10);
    if (f.name.empty()) f.name = optional_line(d, 36);
    if (f.name.empty()) refuse(d, 10, "user's name", "is empty");
    f.security = clamp(lenient_number(d, 15, 0), 0, 255);
    // Minutes left; a writer that left them out but gave the seconds is taken at its word.
    std::int32_t seconds = 0;
    std::int32_t minutes = 0;
    if (!whole_number(optional_line(d, 19), minutes) && whole_number(optional_line(d, 18), seconds))
        f.minutes = clamp(seconds / 60, 0, most_minutes);
    else
        f.minutes = minutes_from(d, 19, "minutes left");
    Str<8> g(optional_line(d, 20));
    upper_case(g);
    f.graphics = g == "GR" ? 'Y' : g == "7E" ? '7' : 'N';
    f.record = clamp(lenient_number(d, 26, 1), 1, 32767);
    return f;
}

void set_switch(std::uint8_t* sys, int offset, bool on) {
    set_field(sys, offset, 2, on ? "-1" : " 0");
}

// The PCBOARD.SYS image and the rest of DoorState, as PCBoard's reader would leave them.
// With LOCAL the drop file's caller is at the board's own keyboard: no line.
void fill_call(const CallFacts& f) {
    const bool local = door.local_mode;
    std::uint8_t* sys = door.pcb_sys.raw;
    sys[pcbsys::sysop_flag] = ' ';
    set_switch(sys, pcbsys::error_corrected, false);
    sys[pcbsys::graphics] = static_cast<std::uint8_t>(f.graphics);
    set_field(sys, pcbsys::connect_speed, 5, local ? "Local" : f.connect_speed.view());
    set_field(sys, pcbsys::port_speed, 5, local ? "19200" : f.port_speed.view());
    set_int16(sys, pcbsys::user_record, static_cast<std::int16_t>(f.record));
    Str<30> first = f.name;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (first[i] == ' ') first.truncate(i);
    set_field(sys, pcbsys::first_name, 15, first.view());
    set_int16(sys, pcbsys::logon_minute, minutes_since_midnight());
    set_int16(sys, pcbsys::earlier_use, 0);
    set_field(sys, pcbsys::logon_time, 5, now_text().view());
    set_int16(sys, pcbsys::time_allowed, static_cast<std::int16_t>(f.minutes));
    sys[pcbsys::conference] = 0;
    set_int16(sys, pcbsys::conference_add, 0);
    set_int16(sys, pcbsys::credit_minutes, 0);
    set_field(sys, pcbsys::language, 4, "");
    set_field(sys, pcbsys::full_name, 25, f.name.view());
    set_int16(sys, pcbsys::minutes_left, static_cast<std::int16_t>(f.minutes));
    sys[pcbsys::com_port_digit] = static_cast<std::uint8_t>(local ? '0' : '1' + f.com_port);

    door.local_connection = local;
    door.baud_text = local ? "Local" : f.connect_speed.view();
    if (local) door.caller_mode = 'K';  // as local_setup's session
    door.ansi_graphics = f.graphics == 'Y';
    door.seven_bit = f.graphics == '7';
    door.first_name = first.view();
    door.user_name = f.name;
    door.language_ext.clear();
    door.security_level = static_cast<std::int16_t>(f.security);
    door.com_port = local ? -1 : f.com_port;
    door.ignore_cts = false;

    // The caller's record: what the status line and the kit read from it.
    std::uint8_t* user = door.user_rec.raw;
    std::memset(user, 0, sizeof door.user_rec.raw);
    for (auto [offset, width] : {std::pair{users::city, 24},
                                 {users::password, 12},
                                 {users::business_phone, 13},
                                 {users::home_phone, 13},
                                 {users::last_time_on, 5},
                                 {users::comment1, 30},
                                 {users::comment2, 30}})
        set_field(user, offset, width, "");
    set_field(user, users::last_date_on, 6, today_yymmdd().view());
    set_field(user, users::expiry_date, 6, "000000");
    user[users::security] = static_cast<std::uint8_t>(f.security);
    user[users::expired_security] = static_cast<std::uint8_t>(f.security);
    user[users::page_length] = drop_page_length_default;
    user[users::scratch_number] = static_cast<std::uint8_t>(f.node & 0xFF);

    // What PCBOARD.DAT would have given: the defaults of the file's header comment.
    PcbDatSettings& c = door.host_cfg;
    save_heap_text(c.sysop_name, "Sysop");
    c.network = true;
    save_heap_text(c.node_number, std::to_string(f.node));
    c.caller_log_path = "CALLER" + std::to_string(f.node);
    std::int32_t timeout = 0;
    c.keyboard_timeout =
        whole_number(dos::get_env("DOOR_KEYBOARD_TIMEOUT"), timeout) && timeout >= 0
            ? timeout
            : drop_keyboard_timeout_default;
    c.event_active = false;
    c.check_expiration = false;
    // No BBS says whether a caller may type letters beyond ASCII; a UTF-8 caller's
    // accented letters arrive as their CP437 codes and must not be thrown away.
    c.allow_all_chars = true;
}

// DOOR.SYS carries more of the caller's record: fill those fields too.
void fill_door_sys_user(const DropLines& d) {
    std::uint8_t* user = door.user_rec.raw;
    std::uint8_t* sys = door.pcb_sys.raw;
    set_switch(sys, pcbsys::display, !d.has(6) || yes(optional_line(d, 6)));
    set_switch(sys, pcbsys::printer, yes(optional_line(d, 7)));
    set_switch(sys, pcbsys::page_bell, yes(optional_line(d, 8)));
    set_switch(sys, pcbsys::caller_alarm, !d.has(9) || yes(optional_line(d, 9)));
    set_switch(sys, pcbsys::error_corrected, yes(optional_line(d, 38)));
    set_field(user, users::city, 24, optional_line(d, 11));
    set_field(user, users::home_phone, 13, optional_line(d, 12));
    set_field(user, users::business_phone, 13, optional_line(d, 13));
    // Line 14 (the password) is left out: nothing in the door needs it.
    set_int16(user, users::times_on, static_cast<std::int16_t>(lenient_number(d, 16, 0)));
    if (d.has(17)) set_field(user, users::last_date_on, 6, yymmdd(optional_line(d, 17)).view());
    std::int32_t page = lenient_number(d, 21, drop_page_length_default);
    user[users::page_length] = static_cast<std::uint8_t>(clamp(page, 0, 255));
    set_field(user, users::expiry_date, 6, yymmdd(optional_line(d, 25)).view());
    set_int16(user, users::uploads, static_cast<std::int16_t>(lenient_number(d, 28, 0)));
    set_int16(user, users::downloads, static_cast<std::int16_t>(lenient_number(d, 29, 0)));
    set_field(user, users::comment1, 30, optional_line(d, 50));
    std::string_view sysop = optional_line(d, 35);
    if (!sysop.empty()) save_heap_text(door.host_cfg.sysop_name, sysop);
}

Str<12> last_component(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/");
    Str<12> name(cut == std::string_view::npos ? path : path.substr(cut + 1));
    upper_case(name);
    return name;
}

// The kind of a drop file named by the door's parameter: by its name, else by its
// first line ("COM1:" starts a DOOR.SYS, a comm type digit a DOOR32.SYS).
HostFiles kind_of_file(std::string_view path) {
    Str<12> name = last_component(path);
    if (name == "DOOR32.SYS") return HostFiles::door32_sys;
    if (name == "DOOR.SYS") return HostFiles::door_sys;
    TextFile file;
    assign_text_file(file, path);
    text_reset(file);
    if (io_result() != 0) return HostFiles::pcboard;
    text_set_read_budget(file, host_text_budget);
    Str255 first;
    read_buffered_line(file, first, 256);
    text_close(file);
    (void)io_result();
    upper_case(first);
    if (first.view().starts_with("COM")) return HostFiles::door_sys;
    std::int32_t type = 0;
    if (whole_number(first.view(), type) && type >= 0 && type <= 3) return HostFiles::door32_sys;
    return HostFiles::pcboard;
}

void use_directory_of(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos) {
        door.system_dir = ".";
    } else {
        door.system_dir = path.substr(0, cut == 0 ? 1 : cut);
    }
    door.door_bat_path = join_path(door.system_dir.view(), "$DOOR.BAT");
    door.pcbsys_path = join_path(door.system_dir.view(), "PCBOARD.SYS");
}

}  // namespace

bool find_drop_file() {
    door.host_files = HostFiles::pcboard;
    door.drop_file_path.clear();
    const auto& given = door.params[1];
    if (given.empty()) return false;
    if (file_exists(given.view())) {
        door.host_files = kind_of_file(given.view());
        if (door.host_files == HostFiles::pcboard) return false;
        door.drop_file_path = given;
        use_directory_of(given.view());
        return true;
    }
    if (file_exists(door.pcbsys_path.view())) return false;
    for (auto [name, kind] : {std::pair{"DOOR32.SYS", HostFiles::door32_sys},
                              std::pair{"DOOR.SYS", HostFiles::door_sys}}) {
        // Joined the way the directory is written: a POSIX path keeps its slashes.
        PathText<255> path = door.system_dir;
        bool dos_form = path.view().find('\\') != std::string_view::npos ||
                        (path.size() >= 2 && path[1] == ':');
        if (path.back() != '\\' && path.back() != '/') path += dos_form ? "\\" : "/";
        path += name;
        if (file_exists(path.view())) {
            door.host_files = kind;
            door.drop_file_path = path;
            return true;
        }
    }
    return false;
}

const std::string& drop_file_line_note() {
    return line_note;
}

bool drop_file_gave_line() {
    return handle_taken;
}

const std::string& drop_file_warning() {
    return warning;
}

bool drop_file_has_page_length() {
    return has_page_length;
}

int caller_page_length(int rows) {
    return rows > 1 ? std::min(rows - 1, 255) : drop_page_length_default;
}

void read_drop_file() {
    bool door32 = door.host_files == HostFiles::door32_sys;
    line_note.clear();
    warning.clear();
    handle_taken = false;
    has_page_length = !door32;
    DropLines d = read_lines(door32 ? "DOOR32.SYS" : "DOOR.SYS", door.drop_file_path.view());
    CallFacts facts = door32 ? door32_facts(d) : door_sys_facts(d);
    fill_call(facts);
    if (!door32) fill_door_sys_user(d);
}
