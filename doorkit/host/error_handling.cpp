// The kit's single fatal path: "$door.err", the console, the caller and the caller log,
// exit code 99 without writing the host files back. Also the run-time failure hook.
#include "doorkit/host/error_handling.h"

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_check.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/io/serial.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/text_file.h"
#include "doorkit/util/text_helpers.h"
#include "platform/dos/faults.h"
#include "platform/dos/system.h"

namespace {

bool fatal_running = false;
bool hook_running = false;

// Clears a re-entry flag when its step is left. The fatal path never returns in a
// real run; only a test's terminate interceptor unwinds through it.
struct FlagScope {
    bool& flag;
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};

void console_line(std::string_view text) {
    console_write(text);
    console_write("\r\n");
}

Str255 header_line() {
    Str255 h = today_text() + " " + now_text().view();
    h += " ";
    h += door.product_name;
    h += " ";
    h += kit_version;
    h += " of ";
    h += kit_date;
    return h;
}

// Appends the two lines; a "$door.err" that cannot be opened is skipped.
void append_error_file(const Str255& header, std::string_view message) {
    TextFile err;
    assign_text_file(err, "$door.err");
    text_append_record(err);
    if (io_result() != 0) return;
    text_write_line(err, header.view());
    text_write_line(err, " " + std::string(message));
    text_close(err);
    (void)io_result();
}

// A FIFO, socket or device named where a file belongs (a set-up mistake that would
// otherwise hang the door or keep it reading for ever). Inside the fatal path the open
// just fails, and the path goes on without that file.
void not_a_file_exit(std::string_view name) {
    if (fatal_running) return;
    error_exit(("Not a regular file: " + Str<64>(name)).view());
}

}  // namespace

void fatal_error(std::string_view text) {
    // A failure inside the fatal path itself ends the program at once.
    if (fatal_running) dos::terminate_program(99);
    FlagScope scope(fatal_running);
    if (door.check_only) check_refused(text);  // a check writes nothing anywhere
    // The caller's screen and the caller log take the message in their widths; the
    // error file and standard error keep it whole, so a file it names is named whole.
    Str255 message(text);
    stop_checking_log_writes();
    set_console_copy(true);  // no local screen: the sysop reads this on standard error
    newline();
    close_port();
    Str255 header = header_line();
    append_error_file(header, text);
    console_line(header.view());
    show_and_log(message.view(), true);
    console_copy(std::string(text) + "\n");
    console_line("");
    if (!door.local_connection) display_line("Fatal Error!  Returning to system...");
    if (door.debug_log_open) close_debug_log();
    set_console_copy(false);
    delay_prompt();
    console_line("");
    dos::terminate_program(99);
}

void error_exit(std::string_view text) {
    console_line("\a\a");
    fatal_error("Error: " + std::string(text));
}

void cant_open_exit() {
    error_exit("Can't open: " + current_file_name().str());
}

void install_error_handling() {
    dos::install_fault_handlers();
    set_not_a_file_handler(not_a_file_exit);
    // The chain takes each hook off before it runs it, so it runs once per end.
    dos::add_exit_hook(runtime_error_exit);
}

void runtime_error_exit() {
    if (hook_running) return;  // the fatal path's own end must not report again
    FlagScope scope(hook_running);
    dos::RuntimeFailure failure = dos::recorded_runtime_failure();
    if (failure.code == 0) return;
    Str255 message = "Runtime error: " + long_to_text(failure.code);
    message += " PC=";
    message += hex_word(failure.address >> 16);
    message += ":";
    message += hex_word(failure.address & 0xFFFF);
    dos::clear_runtime_failure();
    fatal_error(message.view());
}
