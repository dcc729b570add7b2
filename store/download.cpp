// Main-menu item 3: the product list download. The form and the price list are packed
// by PKZIP.exe and sent by DSZ.com, both started directly (never through a shell) from
// the store's utility directory; only the execute request's own error code is judged.
// A name with a blank goes into a command tail in double quotes, which both programs'
// argument split keeps whole.
//
// The sysop learns of a helper that could not be started or ended with an error: a line
// in the caller log and, without a local screen, on standard error (the helper's own
// messages go there too). A utility directory that does not exist is replaced by the
// helpers installed with the door, when there are any, and the sysop is told once.
// Without a caller on the line (LOCAL) the archive is made but not sent.
//
// While a download runs, a note in the door's directory names the form and the archive
// it makes; a run that ends without removing them (a door killed outright) has them
// removed by the next run on the same node.
//
// Every node of a board makes the same two names in a department, so a download holds
// the department's directory from the form's first line until both files are gone, and
// a caller on another node waits for it; the leftovers of a killed door are removed
// only while no other node holds their department.
#include "store/download.h"

#include "doorkit/host/call_end.h"
#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/heap_text.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/system.h"
#include "store/order_form.h"
#include "store/store_config.h"
#include "store/store_text.h"

namespace {

struct ProtocolRow {
    const char* key;
    Str<20> (*colour)();
    const char* name;
};
constexpr ProtocolRow protocol_rows[] = {
    {"          C", colour_red, " - Xmodem(CRC)"}, {"          X", colour_red, " - Xmodem-1K"},
    {"          Y", colour_red, " - Ymodem"},      {"          Z", colour_red, " - Zmodem"},
    {"          Q", colour_green, " - Quit "},
};

// DSZ.com's words for each protocol choice; any other choice adds nothing.
struct ProtocolTail {
    char choice;
    const char* words;
};
constexpr ProtocolTail protocol_tails[] = {
    {'Z', " handshake both pB4096 z sz "},
    {'C', " sx -k "},
    {'X', " pB4096 sx  "},
    {'Y', " sb -k "},
};

Str<40> choose_protocol() {
    clear_screen();
    newline();
    newline();
    display_line(
        (colour_yellow() + std::string_view("      Which Protocal you want to use?")).view());
    for (const auto& row : protocol_rows) {
        Str255 line = row.colour();  // each code asked for in the order it is sent
        line += row.key;
        line += colour_white();
        line += row.name;
        display_line(line.view());
    }
    newline();
    display((colour_cyan() + std::string_view("     Enter your Choice: ")).view());
    Str255 answer;
    simple_input(answer, 1);
    newline();
    return upper_case_40(answer.view());
}

void write_form(const FileName& form_name) {
    static TextFile descriptions;
    static TextFile form;
    assign_text_file(descriptions, department_file("describ.lst").view());
    text_reset(descriptions);
    io_check();
    display_line((colour_green() + std::string_view("     Creating files .....")).view());
    assign_text_file(form, form_name.view());
    text_rewrite(form);
    io_check();
    write_order_form_head(form);
    copy_descriptions(descriptions, form);
    text_close(form);
    io_check();
    text_close(descriptions);
    io_check();
}

// The store's utility directory, or the installed helpers' when that one does not exist
// (a sample board copied as it is); the sysop is told of the change once per run.
std::string utility_dir() {
    static bool told = false;
    std::string dir = store_config.utility_dir.str();
    dos::FoundFile found;
    if (dos::find_first(dir + "*", dos::attr::directory, found).error !=
        dos::dos_error::path_not_found)
        return dir;
    std::string installed = dos::installed_helper_directory();
    if (installed.empty()) return dir;
    if (!told) {
        told = true;
        sysop_note("quorval: the utility directory " + dir +
                   " does not exist; the helpers installed with the door in " + installed +
                   " are used");
    }
    return installed;
}

// The program path without the closing blank DOS would ignore; kept whole.
FileName program(std::string_view name) {
    std::string path = utility_dir();
    path += name;
    while (!path.empty() && static_cast<std::uint8_t>(path.back()) <= 32) path.pop_back();
    return FileName(path);
}

// How long the door waits for a program: no longer than the keyboard time-out, nor past
// the moment the time left runs out (-1: neither applies).
std::int64_t program_wait_limit() {
    std::int64_t limit = time_limit_due_millis();
    if (door.host_cfg.keyboard_timeout > 0) {
        const std::int64_t keyboard = std::int64_t{door.host_cfg.keyboard_timeout} * 60000;
        if (limit < 0 || keyboard < limit) limit = keyboard;
    }
    return limit;
}

// The program's name without the closing blank, for the sysop's lines.
Str<20> bare_name(std::string_view name) {
    Str<20> bare(name);
    trim_right(bare);
    return bare;
}

// A helper that could not be started: the caller log and, headless, standard error.
void report_exec_failure(std::string_view name, const FileName& path, std::uint16_t code) {
    Str<8> number = int_to_text(static_cast<std::int16_t>(code));
    log_line(("      " + bare_name(name) + " could not be started: DOS error " + number).view());
    if (!local_screen_shown())
        sysop_note("quorval: " + path.str() + " could not be started: DOS error " + number.str() +
                   " (" + std::string(dos::exec_error_text(code)) + ")");
}

// A helper that ran and ended with an error (not one the door stopped as the call
// ended): the caller log, and the local screen or standard error.
void report_helper_end(std::string_view name, const FileName& path) {
    dos::ProgramEnd end = dos::last_program_end();
    if (end.stopped_by_door || (end.exit_code == 0 && end.signal == 0)) return;
    Str<40> how =
        end.signal != 0
            ? "ended by signal " + int_to_text(static_cast<std::int16_t>(end.signal))
            : "ended with exit code " + int_to_text(static_cast<std::int16_t>(end.exit_code));
    log_line(("      " + bare_name(name) + " " + how).view());
    sysop_note("quorval: " + path.str() + " " + how.str());
}

// Runs a program; false (after telling the sysop and the caller) when EXEC failed. A
// program ended at the wait limit ends the call: by the time limit when the time is up,
// else by the keyboard time-out.
bool run(std::string_view name, const std::string& tail) {
    FileName path = program(name);
    dos::ExecOptions options;
    options.wait_limit_millis = program_wait_limit();
    bool cut_short = false;
    options.cut_short = &cut_short;
    std::uint16_t code = dos::exec_program(path.view(), tail, options);
    if (cut_short) {
        time_limit_check();
        if (!door.exit_pending) keyboard_time_expired();
    }
    if (code == 0) {
        report_helper_end(name, path);
        return true;
    }
    report_exec_failure(name, path, code);
    dos_stdout_write(
        ("DOS Error  #" + int_to_text(static_cast<std::int16_t>(code)) + "\r\n").view());
    dos_stdout_flush();
    display_line(
        (colour_white() + std::string_view("An Error has occured, Please notify the SYSOP"))
            .view());
    press_enter();
    return false;
}

// A path as a command tail holds it: quoted when it has a blank. The tails are kept
// whole, so every name reaches the program as the door built it.
std::string tail_word(std::string_view path) {
    return dos::quote_for_tail(path);
}

std::string dsz_tail(const Str<40>& choice, const FileName& archive) {
    std::string tail(" port ");
    tail += std::string_view(reinterpret_cast<const char*>(&door.pcb_sys.raw[125]), 1);
    tail += " ";
    for (const auto& p : protocol_tails)
        if (choice.size() == 1 && choice[0] == p.choice) tail += p.words;
    tail += tail_word(archive.view());
    return tail;
}

void delete_file(std::string_view name) {
    static TextFile file;
    assign_text_file(file, name);
    text_erase(file);
    io_check();
}

// The note of the files a download in progress leaves: DLOAD.TMP, with the node number
// on a network (DLOAD3.TMP), in the door's current directory.
Str<20> leftovers_note() {
    Str<20> name("DLOAD");
    if (door.host_cfg.network) name += heap_text_value(door.host_cfg.node_number).view();
    name += ".TMP";
    return name;
}

void note_leftovers(const FileName& form, const FileName& archive) {
    static TextFile note;
    assign_text_file(note, leftovers_note().view());
    text_rewrite(note);
    text_write_line(note, form.view());
    text_write_line(note, archive.view());
    text_close(note);
    io_result();  // only a safety net: a note that cannot be written stops nothing
}

void forget_leftovers() {
    Str<20> note = leftovers_note();
    if (file_exists(note.view())) file_delete(note.view());
}

void remove_if_there(std::string_view name) {
    if (!name.empty() && file_exists(name)) file_delete(name);
}

// The directory part of a DOS path ("" for a bare name: the current directory).
std::string_view directory_of(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

// A department's directory held against the other nodes while this one makes, sends and
// removes its download files there: a lock of a regular file in it, which holds between
// machines that share the directory over NFS as well (a directory cannot be locked there).
class DepartmentHold {
  public:
    DepartmentHold() = default;
    DepartmentHold(const DepartmentHold&) = delete;
    DepartmentHold& operator=(const DepartmentHold&) = delete;
    ~DepartmentHold() {
        if (held_) dos::release_hold(token_);
    }
    // Takes it at once when no other node holds it. A directory that cannot be held at
    // all (missing) is not waited for: what follows meets that as before.
    bool try_take(std::string_view directory) {
        dos::DosResult r = dos::hold_file(std::string(directory) + kHoldFileName);
        held_ = r.ok();
        token_ = r.value;
        return r.error != dos::dos_error::lock_violation;
    }
    // Waits while another node downloads from the department; false when the call ends
    // while it waits.
    bool take(std::string_view directory) {
        if (try_take(directory)) return true;
        display_line((colour_green() + std::string_view("     Another caller is downloading "
                                                        "from this department, please wait ....."))
                         .view());
        for (;;) {
            delay_millis(kHoldRetryMillis);
            if (!call_lasts()) return false;
            if (try_take(directory)) return true;
        }
    }

  private:
    static constexpr int kHoldRetryMillis = 1000;
    static constexpr const char* kHoldFileName = "download.lck";
    bool held_ = false;
    std::uint32_t token_ = 0;
};

}  // namespace

void remove_download_leftovers() {
    static TextFile note;
    Str<20> name = leftovers_note();
    if (!file_exists(name.view())) return;
    assign_text_file(note, name.view());
    text_reset(note);
    if (io_result() == 0) {
        for (int i = 0; i < 2 && !text_eof(note); ++i) {
            std::string line;
            text_read_whole_line(note, line);
            // Another node downloading from the department now owns these names.
            DepartmentHold hold;
            if (hold.try_take(directory_of(line))) remove_if_there(line);
        }
        text_close(note);
        io_result();
    }
    file_delete(name.view());
}

void download_product_list() {
    if (door.exit_pending) return;
    Str<40> choice = choose_protocol();
    if (choice == "Q" || door.exit_pending) return;

    FileName form_name = department_file("ORDER.FRM");
    Str<8> number = int_to_text(store_session.current_department);
    FileName base = department_file(("ORDER" + number).view());
    FileName archive = department_file(("ORDER" + number + ".ZIP").view());
    DepartmentHold hold;
    if (!hold.take(department_file("").view())) return;
    note_leftovers(form_name, archive);
    write_form(form_name);

    display_line((colour_green() + std::string_view("     Zipping files .....")).view());
    std::string zip_tail(" ");
    zip_tail += tail_word(base.view());
    zip_tail += " ";
    zip_tail += tail_word(form_name.view());
    zip_tail += " ";
    zip_tail += " ";
    zip_tail += tail_word(department_file("prices.lst").view());
    if (!run("PKZIP.exe ", zip_tail)) {
        forget_leftovers();  // the files stay for the sysop, as after any EXEC failure
        return;
    }

    time_limit_check();  // a hang-up or SIGTERM during the packing ends the call here
    if (!door.exit_pending && door.local_connection) {
        // LOCAL: the archive is made (the sysop sees it work) but there is no one to send
        // it to.
        display_line((colour_white() + std::string_view("No caller on the line: ") + "ORDER" +
                      number + ".ZIP is not sent")
                         .view());
        press_enter();
        delete_file(department_file("order.frm").view());
        delete_file(archive.view());
        forget_leftovers();
        return;
    }
    if (!door.exit_pending) {
        display_line((colour_white() +
                      std::string_view("Ready to start the file transfer, file name is ") +
                      "ORDER" + number + ".ZIP")
                         .view());
        press_enter();
    }
    // A caller who is gone gets no transfer; the form and the archive go all the same
    // (the archive may be missing or cut short when the packing was stopped).
    if (door.exit_pending) {
        remove_if_there(department_file("order.frm").view());
        remove_if_there(archive.view());
        forget_leftovers();
        return;
    }
    if (!run("DSZ.com ", dsz_tail(choice, archive))) {
        forget_leftovers();
        return;
    }

    delete_file(department_file("order.frm").view());
    delete_file(archive.view());
    forget_leftovers();
}
