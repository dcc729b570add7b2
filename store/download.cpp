// Main-menu item 3: the product list download. The form and the price list are packed
// by PKZIP.exe and sent by DSZ.com, both started directly (never through a shell) from
// the store's utility directory; only the execute request's own error code is judged.
// A name with a blank goes into a command tail in double quotes, which both programs'
// argument split keeps whole.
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
#include "doorkit/host/door_state.h"
#include "doorkit/host/time_rules.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/util/heap_text.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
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

void write_form(const Str<64>& form_name) {
    static TextFile descriptions;
    static TextFile form;
    assign_text_file(descriptions, department_path("describ.lst").view());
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

// The program path without the closing blank DOS would ignore.
Str255 program(std::string_view name) {
    Str255 path = store_config.utility_dir + name;
    trim_right(path);
    return path;
}

// Runs a program; false (after telling the sysop and the caller) when EXEC failed.
bool run(std::string_view name, const Str255& tail) {
    std::uint16_t code = dos::exec_program(program(name).view(), tail.view());
    if (code == 0) return true;
    dos_stdout_write(
        ("DOS Error  #" + int_to_text(static_cast<std::int16_t>(code)) + "\r\n").view());
    dos_stdout_flush();
    display_line(
        (colour_white() + std::string_view("An Error has occured, Please notify the SYSOP"))
            .view());
    press_enter();
    return false;
}

// A path as a command tail holds it: quoted when it has a blank.
Str255 tail_word(std::string_view path) {
    return Str255(std::string_view(dos::quote_for_tail(path)));
}

Str255 dsz_tail(const Str<40>& choice, const Str<64>& archive) {
    Str255 tail(" port ");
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

void note_leftovers(const Str<64>& form, const Str<64>& archive) {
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
// removes its download files there.
class DepartmentHold {
  public:
    DepartmentHold() = default;
    DepartmentHold(const DepartmentHold&) = delete;
    DepartmentHold& operator=(const DepartmentHold&) = delete;
    ~DepartmentHold() {
        if (held_) dos::unlock_directory(token_);
    }
    // Takes it at once when no other node holds it. A directory that cannot be held at
    // all (missing) is not waited for: what follows meets that as before.
    bool try_take(std::string_view directory) {
        dos::DosResult r = dos::lock_directory(directory);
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
            Str255 line;
            text_read_line(note, line);
            // Another node downloading from the department now owns these names.
            DepartmentHold hold;
            if (hold.try_take(directory_of(line.view()))) remove_if_there(line.view());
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

    Str<64> form_name = department_path("ORDER.FRM");
    Str<8> number = int_to_text(store_session.current_department);
    Str<64> base = department_path(("ORDER" + number).view());
    Str<64> archive = department_path(("ORDER" + number + ".ZIP").view());
    DepartmentHold hold;
    if (!hold.take(department_path("").view())) return;
    note_leftovers(form_name, archive);
    write_form(form_name);

    display_line((colour_green() + std::string_view("     Zipping files .....")).view());
    Str255 zip_tail(" ");
    zip_tail += tail_word(base.view());
    zip_tail += " ";
    zip_tail += tail_word(form_name.view());
    zip_tail += " ";
    zip_tail += " ";
    zip_tail += tail_word(department_path("prices.lst").view());
    if (!run("PKZIP.exe ", zip_tail)) {
        forget_leftovers();  // the files stay for the sysop, as after any EXEC failure
        return;
    }

    time_limit_check();  // a hang-up or SIGTERM during the packing ends the call here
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
        remove_if_there(department_path("order.frm").view());
        remove_if_there(archive.view());
        forget_leftovers();
        return;
    }
    if (!run("DSZ.com ", dsz_tail(choice, archive))) {
        forget_leftovers();
        return;
    }

    delete_file(department_path("order.frm").view());
    delete_file(archive.view());
    forget_leftovers();
}
