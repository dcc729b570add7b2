// The kit's single fatal path: "$door.err", the console, the caller and the caller log,
// exit code 99 without writing the host files back. Also the run-time failure hook.
#include "doorkit/host/error_handling.h"

#include "doorkit/host/caller_log.h"
#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/io/local_console.h"
#include "doorkit/io/prompts.h"
#include "doorkit/io/serial.h"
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
void append_error_file(const Str255& header, const Str255& message) {
    TextFile err;
    assign_text_file(err, "$door.err");
    text_append_record(err);
    if (io_result() != 0) return;
    text_write_line(err, header.view());
    text_write_line(err, (" " + message).view());
    text_close(err);
    (void)io_result();
}

}  // namespace

void fatal_error(std::string_view text) {
    // A failure inside the fatal path itself ends the program at once.
    if (fatal_running) dos::terminate_program(99);
    FlagScope scope(fatal_running);
    Str255 message(text);
    stop_checking_log_writes();
    set_console_copy(true);  // no local screen: the sysop reads this on standard error
    newline();
    close_port();
    Str255 header = header_line();
    append_error_file(header, message);
    console_line(header.view());
    show_and_log(message.view(), true);
    console_copy((message + "\n").view());
    console_line("");
    if (!door.local_connection) display_line("Fatal Error!  Returning to system...");
    if (door.debug_log_open) close_debug_log();
    set_console_copy(false);
    delay_prompt();
    console_line("");
    dos::terminate_program(99);
}

void error_exit(std::string_view text) {
    Str<128> message(text);
    console_line("\a\a");
    fatal_error(("Error: " + message).view());
}

void cant_open_exit() {
    error_exit(("Can't open: " + current_file_name()).view());
}

void install_error_handling() {
    dos::install_fault_handlers();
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
