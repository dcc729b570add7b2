// DOS file services on POSIX: handles, create/open/read/write/seek/close, delete,
// rename, directory search with attributes, region and directory locks, and the one
// table that turns errno into DOS error codes. Every name goes through the DOS path
// mapper. Every descriptor is opened close-on-exec, so a child the door starts never
// holds the door's files. Only handles opened here are accepted back; any other number
// is "invalid handle" (6), so a stale handle can never close the caller's line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// DOS error codes the door meets.
namespace dos_error {
constexpr std::uint16_t invalid_function = 1;
constexpr std::uint16_t file_not_found = 2;
constexpr std::uint16_t path_not_found = 3;
constexpr std::uint16_t too_many_open_files = 4;
constexpr std::uint16_t access_denied = 5;
constexpr std::uint16_t invalid_handle = 6;
constexpr std::uint16_t not_enough_memory = 8;
constexpr std::uint16_t invalid_block = 9;
constexpr std::uint16_t not_same_device = 17;
constexpr std::uint16_t no_more_files = 18;
constexpr std::uint16_t general_failure = 31;
constexpr std::uint16_t sharing_violation = 32;
constexpr std::uint16_t lock_violation = 33;
constexpr std::uint16_t disk_full = 39;
constexpr std::uint16_t file_exists = 80;
constexpr std::uint16_t invalid_parameter = 87;
}  // namespace dos_error

// The outcome of one DOS call: error 0 (carry clear) and a value, or an error code.
struct DosResult {
    std::uint16_t error = 0;
    std::uint32_t value = 0;  // handle, byte count or position
    bool ok() const { return error == 0; }
};

// The one errno -> DOS error table.
std::uint16_t dos_error_from_errno(int err);

// File attributes of the directory search.
namespace attr {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
constexpr std::uint8_t device = 0x40;
}  // namespace attr

// INT 21h AH=3Ch: create or truncate, opened read/write.
DosResult create_file(std::string_view dos_path, std::uint8_t attributes = 0);
// INT 21h AH=5Bh (create new file) for a file that holds secrets (card orders): made
// readable and writable by its owner only; error 80 when the file exists already, which
// is then left untouched. DOS has no such attribute; the door asks for it by name.
DosResult create_private_file(std::string_view dos_path);
// INT 21h AH=3Dh: open an existing file; access 0 read, 1 write, 2 read/write; sharing
// deny-none (POSIX's normal behaviour). A directory cannot be opened (5).
DosResult open_file(std::string_view dos_path, int access);
// INT 21h AX=6C00h: open read/write, creating the file when missing, never truncating.
DosResult open_or_create_file(std::string_view dos_path);
// INT 21h AH=3Fh: bytes read, 0 at end of file.
DosResult read_file(int handle, void* buffer, std::uint32_t count);
// INT 21h AH=40h: bytes written. A disk that fills part-way is no error: the count is
// short. A count of 0 writes nothing.
DosResult write_file(int handle, const void* buffer, std::uint32_t count);
// INT 21h AH=42h: origin 0 start, 1 current, 2 end; value = the new position.
DosResult seek_file(int handle, std::int32_t offset, int origin);
// INT 21h AH=3Eh.
DosResult close_file(int handle);
// INT 21h AH=68h (commit file): what was written is on the disk when it returns.
DosResult commit_file(int handle);
// The file's size set to size (DOS: a write of 0 bytes at that position), so a record
// that did not fit can be cut back to where it began.
DosResult set_file_size(int handle, std::uint32_t size);
// INT 21h AH=41h.
DosResult delete_file(std::string_view dos_path);
// INT 21h AH=56h.
DosResult rename_file(std::string_view from, std::string_view to);
// A rename that replaces an existing target in one step, so a reader sees the old file
// or the new one, never an empty or half-written one.
DosResult replace_file(std::string_view from, std::string_view to);

struct FoundFile {
    std::string name;  // as stored on the host
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
};
// INT 21h AH=4Eh: the first entry matching the path (wildcards * and ? allowed in the
// last component). Normal files always match; hidden, system and directory entries
// only when asked for in attributes. Devices (NUL, a configured printer) are found.
// Error 2 or 18 when nothing matches, 3 when the directory does not exist.
DosResult find_first(std::string_view dos_path, std::uint8_t attributes, FoundFile& found);

// INT 21h AX=5C00h/5C01h: exclusive lock of a region (length 0 = to the end of the file
// and beyond), held per handle, waited for up to wait_millis; 33 when still held by
// another handle or process after that.
DosResult lock_region(int handle, std::uint32_t offset, std::uint32_t length, int wait_millis);
DosResult unlock_region(int handle, std::uint32_t offset, std::uint32_t length);
// Whether the open handle is still the file the path names: false once another program
// has renamed a new file over that name or removed it (the sysop's order tool replaces
// ccorder.dat whole while holding its lock), so a writer that waited for the lock on
// the old file opens the name again instead of writing into a file nobody will read.
bool handle_is_named_file(int handle, std::string_view dos_path);

// A whole directory held by one process of many (the nodes of a board share the files
// they make there): taken at once or not at all, and held until released or the process
// ends. The value is what to release; 33 while another holds it, 3 when there is no
// such directory.
DosResult lock_directory(std::string_view dos_path);
void unlock_directory(std::uint32_t held);

// Tests only: called after every write that reached the host (count > 0).
using WriteObserver = void (*)(int handle, std::uint32_t count);
void set_write_observer(WriteObserver observer);

}  // namespace dos
