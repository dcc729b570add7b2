// The door's check of a set-up. The host files are read as for a call (their refusals
// end the check through check_refused); the line is looked at, never opened, so the
// caller and the BBS see nothing of a check.
#include "doorkit/host/door_check.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "doorkit/host/door_state.h"
#include "doorkit/host/drop_files.h"
#include "doorkit/io/serial.h"
#include "doorkit/util/bytes.h"
#include "doorkit/util/heap_text.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/system.h"
#include "platform/serial/line.h"

namespace {

constexpr int day_minutes = 1440;
constexpr int most_scratch_nodes = 255;  // the USERS scratch byte numbers the node's files

// Collects the whole report in memory so that it goes out in one write at the end. Warnings are
// kept apart from the text because they are found while values are still being listed, yet have to
// follow them.
struct Report {
    std::string text;
    std::vector<std::string> warnings;

    void line(std::string_view label, std::string_view value) {
        text += std::string(label);
        text += ": ";
        text += std::string(value);
        text += "\n";
    }
};

// Narrows the view from both ends and copies only what is left, so the result does not depend on
// the source text staying alive. A field of nothing but blanks gives an empty string, which
// callers use as the sign of an unfilled field.
std::string trimmed(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return std::string(s);
}

std::string host_files_text() {
    switch (door.host_files) {
        case HostFiles::door32_sys:
            return "DOOR32.SYS " + door.drop_file_path.str() + " (nothing is written back)";
        case HostFiles::door_sys:
            return "DOOR.SYS " + door.drop_file_path.str() + " (nothing is written back)";
        // Leaves the switch for the return below, which names three files because the PCBoard
        // hand-over is spread over them.
        case HostFiles::pcboard:
            break;
    }
    return "PCBoard's PCBOARD.SYS " + door.pcbsys_path.str() + ", PCBOARD.DAT and USERS";
}

// Lists what the host-file readers left in the global record, so it must run after them; it
// changes nothing there and adds its warnings to the report.
void caller_values(Report& r) {
    const std::uint8_t* user = door.user_rec.raw;
    r.line("User's name", door.user_name.view());
    r.line("First name", door.first_name.view());
    r.line("Security level", std::to_string(door.security_level));
    r.line("User record", std::to_string(get_int16(door.pcb_sys.raw, pcbsys::user_record)));
    std::string node = trimmed(heap_text_value(door.host_cfg.node_number).view());
    r.line("Node", node.empty() ? "none (not a network)" : node);
    r.line("Connect speed", door.baud_text.view());
    // ANSI is tested first, so the 7-bit setting shows only for a caller without ANSI graphics.
    r.line("Graphics", door.ansi_graphics ? "ANSI" : door.seven_bit ? "none, 7 bits" : "none");
    r.line("Minutes left", std::to_string(get_int16(door.pcb_sys.raw, pcbsys::minutes_left)));
    r.line("Keyboard time-out", std::to_string(door.host_cfg.keyboard_timeout) + " minutes");
    r.line("All characters", door.host_cfg.allow_all_chars ? "allowed" : "not allowed");
    // The caller's record as the status line and the store read it; fields the host
    // files left empty are not listed.
    for (auto [label, offset, width] : {std::tuple{"City", users::city, 24},
                                        {"Home phone", users::home_phone, 13},
                                        {"Business phone", users::business_phone, 13},
                                        {"Last call (YYMMDD)", users::last_date_on, 6},
                                        {"Expiry (YYMMDD)", users::expiry_date, 6},
                                        {"Comment", users::comment1, 30}}) {
        std::string value = trimmed(get_field(user, offset, width).view());
        if (!value.empty()) r.line(label, value);
    }
    // Unlike the text fields above, these counts are listed even at zero, since zero is a real
    // value for them.
    for (auto [label, offset] : {std::pair{"Times on", users::times_on},
                                 {"Uploads", users::uploads},
                                 {"Downloads", users::downloads}})
        r.line(label, std::to_string(get_int16(user, offset)));
    r.line("Sysop", heap_text_value(door.host_cfg.sysop_name).view());

    int minutes = get_int16(door.pcb_sys.raw, pcbsys::minutes_left);
    // Exactly 1440 passes and 1441 warns; the call is still reported as able to start.
    if (minutes > day_minutes)
        r.warnings.push_back(std::to_string(minutes) + " minutes left is more than a day");
    std::int32_t n = 0;
    // A node that is empty, has a sign or contains a letter is not range-checked. The limit of six
    // digits keeps the value at 999999 or less, so stoi cannot throw for range.
    bool number = !node.empty() && node.find_first_not_of("0123456789") == std::string::npos &&
                  node.size() <= 6;
    if (number) n = std::stoi(node);
    // Nodes 1 and 255 pass; 0 and 256 bring the warning.
    if (number && (n < 1 || n > most_scratch_nodes))
        r.warnings.push_back("node " + node + " is outside 1 to " +
                             std::to_string(most_scratch_nodes) +
                             ": its work files would share names with another node's");
}

// The page length a call would use, and where it comes from.
void page_length(Report& r, int rows) {
    int length = door.user_rec.raw[users::page_length];
    std::string why =
        door.host_files == HostFiles::pcboard ? "the caller's USERS record" : "DOOR.SYS line 21";
    if (door.host_files != HostFiles::pcboard && !drop_file_has_page_length()) {
        length = caller_page_length(rows);
        why = rows > 1 ? "the caller's terminal has " + std::to_string(rows) + " rows"
                       : "no rows known: 24 rows";
    }
    r.line("Page length", std::to_string(length) + " (" + why + ")");
}

// The line; false when no call could start on it.
bool line_values(Report& r) {
    int com = com_number_for(door.com_port);
    std::string value, why;
    const std::string& note = drop_file_line_note();
    // The drop file's note and warning are taken before a line is chosen, so they appear even when
    // no line is found.
    if (!note.empty()) r.line("Drop file's line", note);
    if (!drop_file_warning().empty()) r.warnings.push_back(drop_file_warning());
    // On failure, why holds the reason no line was found; on success it tells where the line came
    // from. The page length is still reported on failure, with no rows known.
    if (!choose_line(com, value, why)) {
        r.line("Line", "none: " + why);
        page_length(r, 0);
        return false;
    }
    // A handle from the drop file takes over the explanation choose_line gave, but not the line
    // itself.
    if (drop_file_gave_line()) why = "the drop file's handle";
    serial::LinePreview preview;
    std::string problem;
    bool ok = serial::preview_line(value, preview, &problem);
    r.line("Line", "COM" + std::to_string(com) + " = " + value + " (" + why + ")");
    // The preview's kind, telnet, character set and rows are used only after it succeeds;
    // otherwise its problem text is reported.
    if (!ok) {
        r.line("Line problem", problem);
        page_length(r, 0);
        return false;
    }
    r.line("Line kind", preview.kind);
    r.line("Telnet", std::string(preview.telnet ? "on" : "off") + " (" + preview.telnet_why + ")");
    r.line("Character set",
           std::string(preview.charset == serial::Charset::utf8 ? "utf8" : "cp437") + " (" +
               preview.charset_why + ")");
    page_length(r, preview.rows);
    return true;
}

}  // namespace

// door_startup calls this once the host files are read and before it opens the port. The verdict
// depends on the line alone: warnings never change it, and a LOCAL session, which needs no line,
// always gets exit code 0.
void report_check() {
    Report r;
    // A LOCAL session can also come from a drop file; that case takes the other branch, which
    // names the file and adds the LOCAL note.
    if (door.local_mode && door.host_files == HostFiles::pcboard)
        r.line("Host files", "LOCAL: PCBOARD.DAT and USERS, the sysop's session");
    else
        r.line("Host files",
               host_files_text() + (door.local_mode ? ", LOCAL: the sysop's session" : ""));
    r.line("Configuration", door.config_file_name.view());
    caller_values(r);
    bool ok = true;
    if (door.local_mode)
        r.line("Line", "none: LOCAL is a session at the sysop's keyboard");
    else
        ok = line_values(r);
    for (const std::string& w : r.warnings) r.text += "Warning: " + w + "\n";
    r.text += ok ? "A call would start.\n" : "No call would start.\n";
    dos::write_standard_output(r.text);
    dos::terminate_program(ok ? 0 : 99);
}

// Builds its own short text instead of a Report, because a refusal can come before the records are
// filled.
void check_refused(std::string_view message) {
    std::string text = "No call would start: " + std::string(message) + "\n";
    dos::write_standard_output(text);
    dos::terminate_program(99);
}
