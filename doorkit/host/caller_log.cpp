// The host's caller log (fixed 62-character entries), the printer, and the file copy
// that puts the host's event batch file in place at the closing.
#include "doorkit/host/caller_log.h"

#include <string>

#include "doorkit/host/door_state.h"
#include "doorkit/io/caller_output.h"
#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/dos_memory_blocks.h"
#include "doorkit/util/text_file.h"
#include "platform/dos/system.h"

namespace {

bool log_writes_checked = true;

constexpr int log_width = 62;
constexpr std::uint16_t copy_block = 61440;

// Writes text to the printer device with the ANSI sequences left out.
void print_raw(std::string_view text) {
    Str<64> device = "LPT";
    device += heap_text_value(door.host_cfg.printer_port);
    std::int16_t handle = file_open(device.view(), 1);
    if (handle < 0) return;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\x1B') {
            out.push_back(text[i++]);
            continue;
        }
        ++i;  // ESC
        if (i >= text.size()) break;
        if (text[i++] != '[') continue;  // ESC and the one character after it
        while (i < text.size() && static_cast<std::uint8_t>(text[i]) < 'A') ++i;
        if (i < text.size()) ++i;  // the final character of the sequence
    }
    if (!out.empty()) file_write(handle, out.data(), static_cast<std::uint16_t>(out.size()));
    file_close(handle);
}

// Copies source to target; true when every byte arrived. A target that stopped short
// is deleted; a full disk is reported to the caller and the log.
bool copy_complete(std::string_view source, std::string_view target) {
    std::int16_t in = file_open(source, 0);
    if (in < 0) return false;
    std::int16_t out = file_create(target);
    if (out < 0) {
        file_close(in);
        return false;
    }
    DosBlock block;
    get_dos_block(block, copy_block);
    bool read_failed = block.ptr == nullptr;
    std::int32_t last_read = 0;
    std::uint32_t last_written = 0;
    while (!read_failed) {
        last_read = file_read(in, block.ptr, copy_block);
        if (last_read < 0) {
            read_failed = true;
            break;
        }
        last_written = 0;
        if (last_read > 0) {
            file_write(out, block.ptr, static_cast<std::uint16_t>(last_read));
            last_written = file_last_result() & 0xFFFF;
        }
        if (last_written != copy_block) break;
    }
    if (block.ptr) free_dos_block(block);
    file_close(in);
    file_close(out);
    if (!read_failed && last_written == static_cast<std::uint32_t>(last_read)) return true;
    file_delete(target);
    if (!read_failed) show_and_log(("Sorry, no disk space for " + Str<65>(target)).view(), true);
    return false;
}

}  // namespace

void log_line(std::string_view text) {
    Str<128> entry(text);
    if (pcb_switch_on(pcbsys::printer)) print_raw("    " + std::string(entry.view()) + "\r\n");
    const auto& path = door.host_cfg.caller_log_path;
    if (path.empty()) return;
    TextFile log;
    assign_text_file(log, path.view());
    text_append_record(log);
    if (io_result() != 0) return;  // a log that cannot be opened is skipped
    std::string line(entry.view().substr(0, log_width));
    line.resize(log_width, ' ');
    text_write_line(log, line);
    text_close(log);
    // A log that took no entry is a failed write: the run-time error path, except
    // inside the fatal path, whose own entries are the last word.
    std::uint16_t r = io_result();
    if (r != 0 && log_writes_checked) dos::runtime_error(r);
}

void stop_checking_log_writes() {
    log_writes_checked = false;
}

void show_and_log(std::string_view text, bool display) {
    Str<128> message(text);
    if (display) {
        display_white(message.view());
        newline();
    }
    log_line(("      " + message).view());
}

void print_text(std::string_view text) {
    print_raw(Str<128>(text).view());
}

void copy_file(std::string_view source, std::string_view target) {
    copy_complete(PathText<65>(source).view(), PathText<65>(target).view());
}

std::int16_t rename_or_copy(std::string_view source_text, std::string_view target_text) {
    PathText<65> source(source_text);
    PathText<65> target(target_text);
    std::uint16_t result = file_rename(source.view(), target.view());
    if (result != 0) {
        if (copy_complete(source.view(), target.view())) file_delete(source.view());
        return 0;
    }
    // Touch the target so it carries the current date and time. An empty file is left
    // alone: writing back a byte that was never read would lengthen it.
    std::int16_t handle = file_open(target.view(), 2);
    if (handle < 0) return static_cast<std::int16_t>(file_last_result());
    std::uint8_t first = 0;
    if (file_read(handle, &first, 1) == 1) {
        file_seek(handle, 0, 0);
        file_write(handle, &first, 1);
    }
    file_close(handle);
    return static_cast<std::int16_t>(file_last_result());
}
