// Owns the buffered text file: its binding, its four handlers over the DOS file calls,
// the standard text operations over them, the locked appends and record appends, and
// the fast line reader.
#include "doorkit/util/text_file.h"

#include <string>

#include "doorkit/util/dos_file_calls.h"
#include "platform/dos/files.h"
#include "platform/dos/system.h"

namespace {

constexpr std::uint8_t ctrl_z = 26;
// How long an append waits for another node's append to finish before it gives up.
int append_lock_wait_millis = 10000;
// Run-time I/O error numbers of the text operations.
constexpr std::uint16_t io_not_assigned = 102;
constexpr std::uint16_t io_not_open = 103;
constexpr std::uint16_t io_not_input = 104;
constexpr std::uint16_t io_not_output = 105;

std::uint16_t last_io_result = 0;

std::uint8_t* buffer_of(TextFile& file) {
    if (!file.buffer) {
        file.buffer = file.built_in_buffer;
        file.buffer_size = sizeof file.built_in_buffer;
    }
    return file.buffer;
}

std::string_view name_field(const TextFile& file) {
    return file.name.view();
}

// Appends never interleave: the whole file is held exclusively from open to close,
// and the end is looked for only once the lock is held.
bool lock_for_append(TextFile& file) {
    dos::DosResult r = dos::lock_region(file.handle, 0, 0, append_lock_wait_millis);
    if (!run_dos_call(0x5C00, r)) return false;
    file.locked = true;
    return true;
}

// One try at opening and locking the file for an append.
std::int16_t open_and_lock(TextFile& file, std::string_view name) {
    bool existed = false;
    std::int16_t handle = file_open_existing(name, 2, existed);
    if (handle == -1) {
        if (existed) return -1;  // there, but it cannot be opened
        // Opened or created in one step: a node that creates the file at the same
        // moment is never truncated away.
        set_file_name(name);
        const FileName kept = current_file_name();
        dos::DosResult r = dos::open_or_create_file(kept.view());
        if (!run_dos_call(0x6C00, r)) return -1;
        handle = static_cast<std::int16_t>(r.value);
    }
    file.handle = handle;
    if (!lock_for_append(file)) {
        file_close(handle);
        file.handle = -1;
        return -1;
    }
    return handle;
}

// The lock is taken on the file the name named at the open. A program that replaced
// or removed the file while this one waited (the sysop's order tool files orders away
// by renaming a new ccorder.dat over the old) leaves the held file nameless: it is let
// go and the name opened again, so the record lands in the file that will be read.
std::int16_t open_for_append(TextFile& file, std::string_view name) {
    constexpr int max_reopens = 1000;
    for (int attempt = 0;; ++attempt) {
        std::int16_t handle = open_and_lock(file, name);
        if (handle == -1) return -1;
        if (attempt >= max_reopens || dos::handle_is_named_file(handle, name)) {
            file_seek_append(handle);
            return handle;
        }
        dos::unlock_region(handle, 0, 0);
        file.locked = false;
        file_close(handle);
        file.handle = -1;
    }
}

// The next byte of an input file without taking it; false at the end of the text
// (end of data or a Ctrl-Z).
bool peek_byte(TextFile& file, std::uint8_t& b) {
    std::uint8_t* buf = buffer_of(file);
    if (file.buffer_pos >= file.buffer_end) {
        if (file.in_out_handler) file.in_out_handler(file);
        if (file.buffer_end == 0) return false;
    }
    b = buf[file.buffer_pos];
    return b != ctrl_z;
}

// A record begins where the append would: the old bytes from there to the end of the
// file (at most the rest of the last block) are kept to put back on a failed write.
void start_record(TextFile& file) {
    file.record = true;
    file.record_text.clear();
    file.replaced_tail.clear();
    dos::DosResult here = dos::seek_file(file.handle, 0, 1);
    file.record_start = here.ok() ? here.value : 0;
    char tail[128];
    dos::DosResult got = dos::read_file(file.handle, tail, sizeof tail);
    if (got.ok()) file.replaced_tail.assign(tail, got.value);
    dos::seek_file(file.handle, static_cast<std::int32_t>(file.record_start), 0);
}

// The record in one write, committed to the disk; on any failure the file is put back
// as it was, so it only ever holds whole records.
std::uint16_t write_record(TextFile& file) {
    const std::string& text = file.record_text;
    std::uint16_t r = 0;
    dos::DosResult w = dos::seek_file(file.handle, static_cast<std::int32_t>(file.record_start), 0);
    if (run_dos_call(0x4200, w)) {
        w = dos::write_file(file.handle, text.data(), static_cast<std::uint32_t>(text.size()));
        if (!run_dos_call(0x4000, w))
            r = w.error;
        else if (w.value < text.size())
            r = io_disk_write;
    } else {
        r = w.error;
    }
    if (r == 0) {
        dos::DosResult c = dos::commit_file(file.handle);
        if (!run_dos_call(0x6800, c)) r = c.error;
    }
    if (r != 0) {
        const std::string& tail = file.replaced_tail;
        dos::seek_file(file.handle, static_cast<std::int32_t>(file.record_start), 0);
        if (!tail.empty())
            dos::write_file(file.handle, tail.data(), static_cast<std::uint32_t>(tail.size()));
        dos::set_file_size(file.handle,
                           file.record_start + static_cast<std::uint32_t>(tail.size()));
    }
    return r;
}

bool open_with(TextFile& file, TextMode mode) {
    if (file.mode != TextMode::closed) text_close(file);
    if (!file.open_handler) {
        last_io_result = io_not_assigned;
        return false;
    }
    buffer_of(file);
    file.mode = mode;
    std::uint16_t r = file.open_handler(file);
    if (r != 0) {
        file.mode = TextMode::closed;
        file.handle = -1;
    }
    last_io_result = r;
    return r == 0;
}

}  // namespace

// ---- binding and handlers ----

void assign_text_file(TextFile& file, std::string_view name) {
    FileName kept(name);
    file.handle = -1;
    file.mode = TextMode::closed;
    file.buffer_size = sizeof file.built_in_buffer;
    file.buffer = file.built_in_buffer;
    file.buffer_pos = 0;
    file.buffer_end = 0;
    file.open_handler = text_device_open;
    file.in_out_handler = nullptr;
    file.flush_handler = nullptr;
    file.close_handler = nullptr;
    file.locked = false;
    file.name = kept;
    name_current_file(kept);
}

std::uint16_t text_device_open(TextFile& file) {
    file.budgeted = false;
    file.flush_handler = text_device_flush;
    file.close_handler = text_device_close;
    std::string name(name_field(file));
    switch (file.mode) {
        case TextMode::input:
            file.handle = file_open(name, 0);
            file.in_out_handler = text_device_fill;
            break;
        case TextMode::output:
            file.handle = file_create(name);
            file.in_out_handler = text_device_drain;
            break;
        case TextMode::append_requested:
            file.handle = open_for_append(file, name);
            file.mode = TextMode::output;
            file.in_out_handler = text_device_drain;
            break;
        case TextMode::record_requested:
            file.handle = open_for_append(file, name);
            file.mode = TextMode::output;
            file.in_out_handler = text_device_drain;
            if (file.handle != -1) start_record(file);
            break;
        case TextMode::closed:
            file.handle = -1;
            break;
    }
    file.buffer_pos = 0;
    file.buffer_end = 0;
    return file.handle != -1 ? 0 : 0xFFFF;
}

// How much of a budgeted file may still be read into the buffer.
static std::uint16_t fill_size(const TextFile& file) {
    if (!file.budgeted || file.read_budget >= file.buffer_size) return file.buffer_size;
    return static_cast<std::uint16_t>(file.read_budget);
}

static void spend_budget(TextFile& file, std::int32_t n) {
    if (file.budgeted && n > 0) file.read_budget -= static_cast<std::uint32_t>(n);
}

std::uint16_t text_device_fill(TextFile& file) {
    std::uint16_t want = fill_size(file);
    std::int32_t n = want == 0 ? 0 : file_read(file.handle, buffer_of(file), want);
    spend_budget(file, n);
    // A failed read has printed its line; it ends the text rather than showing bytes
    // that were never read.
    file.buffer_end = n > 0 ? static_cast<std::uint16_t>(n) : 0;
    file.buffer_pos = 0;
    return 0;
}

// A record's text is only collected here; it reaches the disk whole at close.
std::uint16_t text_device_drain(TextFile& file) {
    std::uint16_t r = 0;
    if (file.record)
        file.record_text.append(reinterpret_cast<const char*>(buffer_of(file)), file.buffer_pos);
    else
        r = file_write_all(file.handle, buffer_of(file), file.buffer_pos);
    file.buffer_pos = 0;
    file.buffer_end = 0;
    return r;
}

// Output reaches the disk only when the buffer fills and at close.
std::uint16_t text_device_flush(TextFile&) {
    return 0;
}

std::uint16_t text_device_close(TextFile& file) {
    file.record = false;
    file.record_text.clear();
    file.replaced_tail.clear();
    if (file.locked) dos::unlock_region(file.handle, 0, 0);
    file.locked = false;
    file_close(file.handle);
    file.buffer_pos = 0;
    file.buffer_end = 0;
    return 0;
}

// ---- standard text operations ----

void text_reset(TextFile& file) {
    open_with(file, TextMode::input);
}
void text_rewrite(TextFile& file) {
    open_with(file, TextMode::output);
}
void text_append(TextFile& file) {
    open_with(file, TextMode::append_requested);
}
void text_append_record(TextFile& file) {
    open_with(file, TextMode::record_requested);
}

void text_set_buffer(TextFile& file, std::uint8_t* buffer, std::uint16_t size) {
    if (!buffer || size == 0) {
        file.buffer = file.built_in_buffer;
        file.buffer_size = sizeof file.built_in_buffer;
    } else {
        file.buffer = buffer;
        file.buffer_size = size;
    }
    file.buffer_pos = 0;
    file.buffer_end = 0;
}

namespace {

template <typename Text>
void read_line_into(TextFile& file, Text& line) {
    line.clear();
    if (file.mode != TextMode::input) {
        last_io_result = file.mode == TextMode::closed ? io_not_open : io_not_input;
        return;
    }
    last_io_result = 0;
    std::uint8_t b;
    while (peek_byte(file, b)) {
        ++file.buffer_pos;
        if (b == '\n') break;
        if (b == '\r') {
            if (peek_byte(file, b) && b == '\n') ++file.buffer_pos;
            break;
        }
        line.push_back(static_cast<char>(b));  // a Str255 skips the rest past 255
    }
    if (file.flush_handler) file.flush_handler(file);
}

}  // namespace

void text_read_line(TextFile& file, Str255& line) {
    read_line_into(file, line);
}

void text_read_whole_line(TextFile& file, std::string& line) {
    read_line_into(file, line);
}

bool text_read_char(TextFile& file, char& c) {
    if (file.mode != TextMode::input) {
        last_io_result = file.mode == TextMode::closed ? io_not_open : io_not_input;
        return false;
    }
    last_io_result = 0;
    std::uint8_t b;
    if (!peek_byte(file, b)) return false;
    ++file.buffer_pos;
    c = static_cast<char>(b);
    return true;
}

bool text_eof(TextFile& file) {
    if (file.mode != TextMode::input) {
        last_io_result = file.mode == TextMode::closed ? io_not_open : 0;
        return true;
    }
    std::uint8_t b;
    return !peek_byte(file, b);
}

void text_write(TextFile& file, std::string_view text) {
    if (file.mode != TextMode::output) {
        last_io_result = file.mode == TextMode::closed ? io_not_open : io_not_output;
        return;
    }
    last_io_result = 0;
    std::uint8_t* buf = buffer_of(file);
    for (char c : text) {
        if (file.buffer_pos >= file.buffer_size) {
            std::uint16_t r = file.in_out_handler(file);
            if (r != 0) {
                last_io_result = r;
                return;
            }
        }
        buf[file.buffer_pos++] = static_cast<std::uint8_t>(c);
    }
    if (file.flush_handler) file.flush_handler(file);
}

void text_write_line(TextFile& file, std::string_view text) {
    text_write(file, text);
    if (last_io_result == 0) text_write(file, "\r\n");
}

void text_close(TextFile& file) {
    if (file.mode == TextMode::closed) {
        last_io_result = io_not_open;
        return;
    }
    std::uint16_t r = 0;
    if (file.mode == TextMode::output && file.in_out_handler) r = file.in_out_handler(file);
    if (r == 0 && file.record) r = write_record(file);
    if (file.close_handler) file.close_handler(file);
    file.mode = TextMode::closed;
    file.handle = -1;
    last_io_result = r;
}

void text_erase(TextFile& file) {
    FileName name = dos_file_name(name_field(file));
    dos::DosResult r = dos::delete_file(name.view());
    last_io_result = r.error;
}

void set_append_lock_wait(int milliseconds) {
    append_lock_wait_millis = milliseconds;
}

int append_lock_wait() {
    return append_lock_wait_millis;
}

std::uint16_t io_result() {
    std::uint16_t r = last_io_result;
    last_io_result = 0;
    return r;
}

void io_check() {
    std::uint16_t r = io_result();
    if (r != 0) dos::runtime_error(r);
}

void checked_write_line(TextFile& file, std::string_view text) {
    text_write_line(file, text);
    io_check();
}

void text_set_read_budget(TextFile& file, std::uint32_t bytes) {
    file.budgeted = bytes > 0;
    file.read_budget = bytes;
}

// ---- fast line reader ----

namespace {

template <typename Text>
void read_buffered_into(TextFile& file, Text& line, std::size_t keep) {
    line.clear();
    std::uint8_t* buf = buffer_of(file);
    for (;;) {
        if (file.buffer_pos >= file.buffer_end) {
            // The raw refill reports nothing; a failed read ends the data.
            std::uint16_t want = fill_size(file);
            dos::DosResult r =
                want == 0 ? dos::DosResult{} : dos::read_file(file.handle, buf, want);
            file.buffer_end = r.ok() ? static_cast<std::uint16_t>(r.value) : 0;
            spend_budget(file, file.buffer_end);
            file.buffer_pos = 0;
            if (file.buffer_end == 0) break;
        }
        std::uint8_t b = buf[file.buffer_pos++];
        if (b == '\n') return;
        if (b == '\r') continue;
        if (b == ctrl_z) break;
        if (line.size() < keep) line.push_back(static_cast<char>(b));  // the rest is dropped
    }
    if (line.empty()) line = "\x1A";
}

}  // namespace

void read_buffered_line(TextFile& file, Str255& line, int limit) {
    std::size_t keep = limit > 256 ? 255 : (limit > 1 ? static_cast<std::size_t>(limit - 1) : 0);
    read_buffered_into(file, line, keep);
}

void read_buffered_whole_line(TextFile& file, std::string& line) {
    read_buffered_into(file, line, std::string::npos);
}
