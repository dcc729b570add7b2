// The kit's DOS file calls: thin calls over raw DOS handles that keep the outcome of the
// last call in one call block, print one " DOS error [...] on file [...] " line on the
// local screen for each failed call (unless the call is a silent one) and hand back -1.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/util/path_text.h"
#include "platform/dos/files.h"

// Run-time I/O error 101 (disk write error): a write came back short, as on a full disk.
constexpr std::uint16_t io_disk_write = 101;

// The name the next error line names: trailing blanks and control characters dropped,
// a blank name being the null device "Nul". Leading blanks stay.
void set_file_name(std::string_view name);
FileName current_file_name();
// That name as set_file_name keeps it, without making it the current one.
FileName dos_file_name(std::string_view name);
// A binding names its file as given, untrimmed, before any call is made on it.
void name_current_file(const FileName& name);

bool file_exists(std::string_view name);
// A missing file gives -1 at once; an existing one is tried five times in a row.
std::int16_t file_open(std::string_view name, int access);  // 0 read, 2 read/write
// file_open, telling whether the file was there to be tried at all.
std::int16_t file_open_existing(std::string_view name, int access, bool& existed);
std::int16_t file_create(std::string_view name);
std::int32_t file_read(std::int16_t handle, void* buffer, std::uint16_t count);  // -1 on error
void file_write(std::int16_t handle, const void* buffer, std::uint16_t count);
// file_write that tells: 0 when all count bytes were written, 101 (disk write error)
// for a short count, else the DOS error code.
std::uint16_t file_write_all(std::int16_t handle, const void* buffer, std::uint16_t count);
void file_seek(std::int16_t handle, std::int32_t offset, int origin);
void file_seek_record(std::int16_t handle, std::uint16_t record, std::uint16_t size, int origin);
std::uint32_t file_last_result();
// The DOS error code of the last DOS call that failed (33: another process holds the
// lock), kept until the next failure.
std::uint16_t last_dos_error();
void file_seek_append(std::int16_t handle);
void file_close(std::int16_t handle);
void file_delete(std::string_view name);
// DOS rename; 0 or the DOS error code. (Used by rename_or_copy.)
std::uint16_t file_rename(std::string_view from, std::string_view to);
// Renames from over to, replacing it in one step (a host file rewritten whole); the
// DOS error code, 0 on success.
std::uint16_t file_replace(std::string_view from, std::string_view to);
// Commits a handle's written data to the disk; the DOS error code, 0 on success.
std::uint16_t file_commit(std::int16_t handle);

// Takes the outcome of one DOS service (function: AX going in) into the call block; a
// failure prints the error line unless report is false, and leaves -1 as the primary
// result. For the file layer's own calls beyond the thin ones (an append's lock, a
// record's write).
bool run_dos_call(std::uint16_t function, const dos::DosResult& r, bool report = true);

// Where a name that is no regular file (a FIFO, a socket, a device other than NUL or a
// printer) goes when an open meets it: the fatal path, once it is installed. The open
// fails as well (for the fatal path itself, whose handler returns).
using NotAFileHandler = void (*)(std::string_view name);
void set_not_a_file_handler(NotAFileHandler handler);
