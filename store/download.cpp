// Main-menu item 3: the product list download. The form and the price list are packed
// by PKZIP.exe and sent by DSZ.com, both started directly (never through a shell) from
// the store's utility directory; only the execute request's own error code is judged.
#include "store/download.h"

#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/exec.h"
#include "store/order_form.h"
#include "store/session_flow.h"
#include "store/store_config.h"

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

Str255 dsz_tail(const Str<40>& choice, const Str<64>& archive) {
    Str255 tail(" port ");
    tail += std::string_view(reinterpret_cast<const char*>(&door.pcb_sys.raw[125]), 1);
    tail += " ";
    for (const auto& p : protocol_tails)
        if (choice.size() == 1 && choice[0] == p.choice) tail += p.words;
    tail += archive;
    return tail;
}

void delete_file(std::string_view name) {
    static TextFile file;
    assign_text_file(file, name);
    text_erase(file);
    io_check();
}

}  // namespace

void download_product_list() {
    if (door.exit_pending) return;
    Str<40> choice = choose_protocol();
    if (choice == "Q" || door.exit_pending) return;

    Str<64> form_name = department_path("ORDER.FRM");
    write_form(form_name);

    display_line((colour_green() + std::string_view("     Zipping files .....")).view());
    Str<8> number = int_to_text(store_session.current_department);
    Str<64> base = department_path(("ORDER" + number).view());
    Str255 zip_tail(" ");
    zip_tail += base;
    zip_tail += " ";
    zip_tail += form_name;
    zip_tail += " ";
    zip_tail += " ";
    zip_tail += department_path("prices.lst");
    if (!run("PKZIP.exe ", zip_tail)) return;

    Str<64> archive = department_path(("ORDER" + number + ".ZIP").view());
    display_line((colour_white() +
                  std::string_view("Ready to start the file transfer, file name is ") + "ORDER" +
                  number + ".ZIP")
                     .view());
    press_enter();
    // A caller who is gone gets no transfer; the form and the archive go all the same.
    if (!door.exit_pending && !run("DSZ.com ", dsz_tail(choice, archive))) return;

    delete_file(department_path("order.frm").view());
    delete_file(archive.view());
}
