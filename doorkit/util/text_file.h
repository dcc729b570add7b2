// The kit's text files: a buffered DOS text file (TextFile) bound by assign_text_file
// and driven by four handlers over raw DOS handles, the standard text operations, the
// locked appends and the fast line reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The file calls a text file is driven by; its users open, seek and delete with them too.
#include "doorkit/util/path_text.h"
#include "doorkit/util/str.h"

struct TextFile;
using TextHandler = std::uint16_t (*)(TextFile&);

enum class TextMode : std::uint16_t { closed, input, output, append_requested, record_requested };

struct TextFile {
    std::int16_t handle = -1;
    TextMode mode = TextMode::closed;
    std::uint16_t buffer_size = 128;
    std::uint16_t buffer_pos = 0;
    std::uint16_t buffer_end = 0;
    std::uint8_t* buffer = nullptr;  // built_in_buffer unless the caller supplied one
    TextHandler open_handler = nullptr;
    TextHandler in_out_handler = nullptr;
    TextHandler flush_handler = nullptr;
    TextHandler close_handler = nullptr;
    FileName name;  // whole; a DOS-form name at most 64 characters
    std::uint8_t built_in_buffer[128] = {};
    bool locked = false;            // an append holds an exclusive lock from open to close
    std::uint32_t read_budget = 0;  // bytes still to be read; 0 is no limit
    bool budgeted = false;
    // A record append (text_append_record): the whole text is kept here and reaches the
    // disk in one write at close, starting at record_start; the bytes it replaces there
    // (the old end of the last block) are kept to put back if the write fails.
    bool record = false;
    std::string record_text;
    std::uint32_t record_start = 0;
    std::string replaced_tail;
};

// Binding and the four handlers.
void assign_text_file(TextFile& file, std::string_view name);
std::uint16_t text_device_open(TextFile& file);
std::uint16_t text_device_fill(TextFile& file);
std::uint16_t text_device_drain(TextFile& file);
std::uint16_t text_device_flush(TextFile& file);
std::uint16_t text_device_close(TextFile& file);

// The standard text operations on a bound file. Each sets io_result() (0 = success).
void text_reset(TextFile& file);    // open for reading
void text_rewrite(TextFile& file);  // create or truncate for writing
void text_append(TextFile& file);   // open for appending (created when missing)
// Open for appending one record (an order, a comment, a log entry): written whole or
// not at all. Nothing reaches the disk before text_close, which writes the record in one
// write under the append lock, commits it to the disk, and on a failed or short write
// cuts the file back to what it was, with a nonzero io_result (101 for a full disk).
void text_append_record(TextFile& file);
void text_set_buffer(TextFile& file, std::uint8_t* buffer, std::uint16_t size);
void text_read_line(TextFile& file, Str255& line);  // CR LF / LF end a line
// The same, keeping the whole line however long (a line that names a file).
void text_read_whole_line(TextFile& file, std::string& line);
bool text_read_char(TextFile& file, char& c);  // false at end of file
bool text_eof(TextFile& file);
void text_write(TextFile& file, std::string_view text);
void text_write_line(TextFile& file, std::string_view text);  // text + CR LF
void text_close(TextFile& file);
void text_erase(TextFile& file);  // delete the file named in the (closed) binding
std::uint16_t io_result();        // the last operation's result; reading it clears it
// Ends the run through the run-time error path when io_result() is nonzero.
void io_check();
// text_write_line, then io_check: a line the run cannot go on without.
void checked_write_line(TextFile& file, std::string_view text);
// An append holds the whole file exclusively from its open to its close, so records of
// two nodes never interleave; another node's append is waited for up to this long
// (10 s unless set), after which the open fails with DOS error 33 (lock violation).
void set_append_lock_wait(int milliseconds);
int append_lock_wait();

// Reading stops after this many bytes of the file (0: no limit), as if the file ended
// there: a host file of a known number of lines can never keep the door reading.
void text_set_read_budget(TextFile& file, std::uint32_t bytes);
// The budget of a line-oriented host or store file (PCBOARD.DAT, a drop file, the store
// configuration, the order key): far more than any of them holds.
constexpr std::uint32_t host_text_budget = 1u << 20;

// Fast line reader: LF ends a line, CR dropped, Ctrl-Z or end of data ends the text;
// end of file reads as a line of one Ctrl-Z. At most limit - 1 characters are kept.
void read_buffered_line(TextFile& file, Str255& line, int limit);
// The same, keeping the whole line however long (a line that names a file).
void read_buffered_whole_line(TextFile& file, std::string& line);
