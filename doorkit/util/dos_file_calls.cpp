// Owns the DOS call block shared by every file call of the kit, the error line that
// names the last named file, and the thin DOS file calls over it.
#include "doorkit/util/dos_file_calls.h"

#include <string>

#include "doorkit/util/console_sink.h"
#include "doorkit/util/text_helpers.h"

namespace {

constexpr std::uint8_t ctrl_z = 26;

// The one call block of the layer: the function going in, the results coming out and
// the name last handed to the layer, which every error line names.
struct DosCallState {
    std::uint16_t function = 0;   // AX going in
    // After a failure this holds the error code while the handler and the error line run, and
    // 0xFFFF once run_dos_call returns.
    std::uint16_t primary = 0;    // AX coming out: handle, count, position low word, error
    std::uint16_t secondary = 0;  // DX coming out: position high word
    bool carry = false;
    std::uint16_t error = 0;  // the DOS error code of the last failed call
    FileName current_file_name;
};

// One block serves every handle, so a result has to be read before the next call overwrites it.
DosCallState dos_call;
NotAFileHandler not_a_file_handler = nullptr;

// A code without a text of its own is shown as its number, so a lock failure reads "33".
Str<24> error_text(std::uint16_t code) {
    switch (code) {
        case 2:
            return "file not found";
        case 3:
            return "dir not found";
        case 4:
            return "too many open files";
        case 5:
            return "access denied";
        case 206:
            return "name too long";
        default:
            return Str<24>(long_to_text(code));
    }
}

// Reads, writes and seeks carry a handle and no name, so their line shows whichever file was named
// last.
void report_dos_error(std::uint16_t code) {
    std::string line = " DOS error [";
    line += error_text(code).view();
    line += "] on file [";
    line += dos_call.current_file_name.view();
    line += "] \r\n";
    util_console_write(line);
}

// Without the blanks and control characters at its end.
std::string_view trimmed(std::string_view name) {
    while (!name.empty() && static_cast<std::uint8_t>(name.back()) <= 32) name.remove_suffix(1);
    return name;
}

// A view into the call block, good until the next name is set.
std::string_view current_name() {
    return dos_call.current_file_name.view();
}

}  // namespace

bool run_dos_call(std::uint16_t function, const dos::DosResult& r, bool report) {
    dos_call.function = function;
    dos_call.carry = !r.ok();
    if (r.ok()) {
        // A 32-bit result is split as DOS splits it between AX and DX: position 70000 (0x11170)
        // gives primary 0x1170 and secondary 1.
        dos_call.primary = static_cast<std::uint16_t>(r.value & 0xFFFF);
        dos_call.secondary = static_cast<std::uint16_t>(r.value >> 16);
        return true;
    }
    dos_call.primary = r.error;
    dos_call.secondary = 0;
    dos_call.error = r.error;
    // Runs before the error line and also for silent calls, as the report flag is not looked at
    // here.
    if (r.error == dos::dos_error::not_a_file && not_a_file_handler)
        not_a_file_handler(dos_call.current_file_name.view());
    if (report) report_dos_error(r.error);
    dos_call.primary = 0xFFFF;
    return false;
}

void set_not_a_file_handler(NotAFileHandler handler) {
    not_a_file_handler = handler;
}

FileName dos_file_name(std::string_view name) {
    // Blanks are trimmed before the 64-character cut of a DOS-form name, so they take up none of
    // its room.
    FileName n(trimmed(name));
    if (n.empty()) n = "Nul";
    return n;
}

void set_file_name(std::string_view name) {
    dos_call.current_file_name = dos_file_name(name);
}

void name_current_file(const FileName& name) {
    dos_call.current_file_name = name;
}

FileName current_file_name() {
    return dos_call.current_file_name;
}

// The lookup is silent because a missing file is an ordinary answer, yet it still changes the
// current name and, on failure, last_dos_error.
bool file_exists(std::string_view name) {
    set_file_name(name);
    dos::FoundFile found;
    dos::DosResult r =
        dos::find_first(current_name(), dos::attr::read_only | dos::attr::archive, found);
    return run_dos_call(0x4E00, r, false);
}

// A result of -1 with existed false means the lookup failed; with existed true all five opens
// failed, each printing its own error line.
std::int16_t file_open_existing(std::string_view name, int access, bool& existed) {
    existed = file_exists(name);
    if (!existed) return -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        set_file_name(name);
        dos::DosResult r = dos::open_file(current_name(), access);
        // The access mode is added into the recorded AX, so read/write is kept as 0x3D42.
        if (run_dos_call(static_cast<std::uint16_t>(0x3D40 + access), r))
            return static_cast<std::int16_t>(r.value);
    }
    return -1;
}

std::int16_t file_open(std::string_view name, int access) {
    bool existed = false;
    return file_open_existing(name, access, existed);
}

// Makes a single try, unlike the five of file_open.
std::int16_t file_create(std::string_view name) {
    set_file_name(name);
    dos::DosResult r = dos::create_file(current_name(), 0);
    if (!run_dos_call(0x3C00, r)) return -1;
    return static_cast<std::int16_t>(r.value);
}

// The result is 32 bits wide so that a full read of 65535 bytes stays distinct from -1; 0 means
// the end of the file.
std::int32_t file_read(std::int16_t handle, void* buffer, std::uint16_t count) {
    dos::DosResult r = dos::read_file(handle, buffer, count);
    if (!run_dos_call(0x3F00, r)) return -1;
    return static_cast<std::int32_t>(r.value);
}

void file_write(std::int16_t handle, const void* buffer, std::uint16_t count) {
    run_dos_call(0x4000, dos::write_file(handle, buffer, count));
    // The count fits in primary, so the high word is cleared for file_last_result to return the
    // count alone.
    dos_call.secondary = 0;
}

std::uint16_t file_write_all(std::int16_t handle, const void* buffer, std::uint16_t count) {
    dos::DosResult r = dos::write_file(handle, buffer, count);
    run_dos_call(0x4000, r);
    dos_call.secondary = 0;
    if (!r.ok()) return r.error;
    // A short write counts as a success for DOS and prints no line: 200 bytes written of 512 come
    // back as 101.
    return r.value < count ? io_disk_write : 0;
}

void file_seek(std::int16_t handle, std::int32_t offset, int origin) {
    run_dos_call(static_cast<std::uint16_t>(0x4200 + origin),
                 dos::seek_file(handle, offset, origin));
}

void file_seek_record(std::int16_t handle, std::uint16_t record, std::uint16_t size, int origin) {
    // Widened before multiplying, since two 16-bit values would be promoted to int and 65535 *
    // 65535 overflows it. Record 3 of size 128 lies at offset 384.
    auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(record) * size);
    file_seek(handle, offset, origin);
}

std::uint16_t last_dos_error() {
    return dos_call.error;
}

std::uint32_t file_last_result() {
    return (static_cast<std::uint32_t>(dos_call.secondary) << 16) | dos_call.primary;
}

// Appending starts at the first Ctrl-Z of the last 128-byte block, or at the end when
// that block holds none; the file is never shortened.
void file_seek_append(std::int16_t handle) {
    file_seek(handle, 0, 2);
    // Tested through carry because a failed seek leaves 0xFFFF as the result, which would pass for
    // a size of 65535.
    if (dos_call.carry) return;
    std::uint32_t size = file_last_result();
    // An empty file is already at its append position, and size - 1 would wrap around.
    if (size == 0) return;
    // Taking 1 off first makes a size of 256 scan the full block at 128 rather than an empty one
    // at 256; a size of 300 gives 256.
    std::uint32_t block = (size - 1) / 128 * 128;
    file_seek(handle, static_cast<std::int32_t>(block), 0);
    std::uint8_t local[128];
    std::int32_t n = file_read(handle, local, sizeof local);
    std::uint32_t position = block;
    // With size 300 and a Ctrl-Z at offset 290, the scan stops at i = 34 and position is 290, so
    // the next write replaces the Ctrl-Z.
    for (std::int32_t i = 0; i < n && local[i] != ctrl_z; ++i) ++position;
    file_seek(handle, static_cast<std::int32_t>(position), 0);
}

void file_close(std::int16_t handle) {
    run_dos_call(0x3E00, dos::close_file(handle), false);
}

// A failure prints nothing and is not returned; it shows in last_dos_error.
void file_delete(std::string_view name) {
    set_file_name(name);
    run_dos_call(0x4100, dos::delete_file(current_name()), false);
}

// Bypasses the call block: no error line is printed, and the current name and last_dos_error stay
// as they were.
std::uint16_t file_rename(std::string_view from, std::string_view to) {
    FileName a(trimmed(from)), b(trimmed(to));
    return dos::rename_file(a.view(), b.view()).error;
}

std::uint16_t file_replace(std::string_view from, std::string_view to) {
    FileName a(trimmed(from)), b(trimmed(to));
    return dos::replace_file(a.view(), b.view()).error;
}

// Goes through the call block, so a failed commit also prints the error line.
std::uint16_t file_commit(std::int16_t handle) {
    dos::DosResult r = dos::commit_file(handle);
    run_dos_call(0x6800, r);
    return r.error;
}
