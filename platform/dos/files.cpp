// DOS file services over POSIX descriptors, with DOS error codes from one errno table.
#include "platform/dos/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/dos/file_locks.h"
#include "platform/dos/paths.h"
#include "platform/dos/system.h"

namespace dos {
namespace {

struct ErrnoEntry {
    int err;
    std::uint16_t code;
};

constexpr ErrnoEntry errno_table[] = {
    {ENOENT, dos_error::file_not_found},      {ENOTDIR, dos_error::path_not_found},
    {ENAMETOOLONG, dos_error::name_too_long}, {ELOOP, dos_error::path_not_found},
    {EMFILE, dos_error::too_many_open_files}, {ENFILE, dos_error::too_many_open_files},
    {EACCES, dos_error::access_denied},       {EPERM, dos_error::access_denied},
    {EISDIR, dos_error::access_denied},       {EROFS, dos_error::access_denied},
    {ENOTEMPTY, dos_error::access_denied},    {EBADF, dos_error::invalid_handle},
    {ENOMEM, dos_error::not_enough_memory},   {EXDEV, dos_error::not_same_device},
    {EIO, dos_error::general_failure},        {ETXTBSY, dos_error::sharing_violation},
    {EBUSY, dos_error::sharing_violation},    {EAGAIN, dos_error::lock_violation},
    {EDEADLK, dos_error::lock_violation},     {ENOSPC, dos_error::disk_full},
    {EDQUOT, dos_error::disk_full},           {EFBIG, dos_error::disk_full},
    {EEXIST, dos_error::file_exists},         {EINVAL, dos_error::invalid_function},
};

// Handles this layer opened; nothing else may be read, written, sought or closed.
std::mutex handles_mutex;
std::vector<bool> owned_handles;
WriteObserver write_observer = nullptr;

void own(int fd) {
    std::lock_guard<std::mutex> lock(handles_mutex);
    if (static_cast<std::size_t>(fd) >= owned_handles.size()) owned_handles.resize(fd + 1);
    owned_handles[fd] = true;
}

bool owned(int fd) {
    std::lock_guard<std::mutex> lock(handles_mutex);
    return fd >= 0 && static_cast<std::size_t>(fd) < owned_handles.size() && owned_handles[fd];
}

void disown(int fd) {
    std::lock_guard<std::mutex> lock(handles_mutex);
    if (fd >= 0 && static_cast<std::size_t>(fd) < owned_handles.size()) owned_handles[fd] = false;
}

DosResult fail(std::uint16_t code) {
    return DosResult{code, 0};
}
DosResult fail_errno() {
    return fail(dos_error_from_errno(errno));
}
// On a handle of ours, EBADF means the handle's access mode forbids the transfer.
DosResult fail_transfer() {
    return fail(errno == EBADF ? dos_error::access_denied : dos_error_from_errno(errno));
}

// The host's null device under any name (NUL maps to it; a sysop may name it as it is).
bool is_null_device(const struct stat& st) {
    struct stat null_st;
    return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
           st.st_rdev == null_st.st_rdev;
}

// Opens with close-on-exec and no controlling terminal; a directory is refused as DOS
// refuses it. Where a file belongs, anything else (a FIFO, a socket, a device) is refused
// as not_a_file: the open itself never waits (a FIFO with no writer, a device), and
// nothing is read from what never ends (/dev/zero). Only the devices the DOS names map
// to (NUL, a printer) may be one. Handles stay in the 16-bit range of DOS handles.
DosResult open_host(const std::string& path, int flags, mode_t mode = 0666,
                    bool device_ok = false) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    // A FIFO opened for writing with nobody reading it.
    if (fd < 0 && errno == ENXIO)
        return fail(device_ok ? dos_error::general_failure : dos_error::not_a_file);
    if (fd < 0) return fail_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(dos_error_from_errno(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(dos_error::access_denied);
    }
    if (!S_ISREG(st.st_mode)) {
        if (!device_ok && !is_null_device(st)) {
            ::close(fd);
            return fail(dos_error::not_a_file);
        }
        // A device the door writes to as a stream waits for it like a printer does.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd > 0x7FFF) {
        ::close(fd);
        return fail(dos_error::too_many_open_files);
    }
    own(fd);
    return DosResult{0, static_cast<std::uint32_t>(fd)};
}

// A printer is a stream: what is sent to it is added at its end.
DosResult open_printer(const std::string& path) {
    return open_host(path, O_WRONLY | O_CREAT | O_APPEND, 0644, true);
}

std::uint8_t attributes_of(std::string_view name, const struct stat& st) {
    std::uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= attr::directory;
    if (!name.empty() && name[0] == '.') a |= attr::hidden;
    if (!(st.st_mode & S_IWUSR)) a |= attr::read_only;
    if (S_ISREG(st.st_mode)) a |= attr::archive;
    return a;
}

// Hidden, system and directory entries are found only when asked for.
bool attributes_allowed(std::uint8_t entry, std::uint8_t asked) {
    std::uint8_t special = entry & (attr::hidden | attr::system | attr::directory);
    return (special & ~asked) == 0;
}

bool has_wildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

DosResult found_entry(const std::string& name, const struct stat& st, FoundFile& found) {
    found.name = name;
    found.attributes = attributes_of(name, st);
    found.size = static_cast<std::uint32_t>(st.st_size);
    return DosResult{};
}

DosResult find_wildcard(const std::string& dir, std::string_view pattern, std::uint8_t asked,
                        FoundFile& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return fail(dos_error::path_not_found);
    bool any = false;
    while (dirent* e = ::readdir(d)) {
        std::string name(e->d_name);
        if (name == "." || name == ".." || !dos_name_matches(pattern, name)) continue;
        if (any && name >= found.name) continue;
        struct stat st;
        std::string full = dir.empty() ? name : dir + "/" + name;
        if (::stat(full.c_str(), &st) != 0) continue;
        if (!attributes_allowed(attributes_of(name, st), asked)) continue;
        found_entry(name, st, found);
        any = true;
    }
    ::closedir(d);
    return any ? DosResult{} : fail(dos_error::no_more_files);
}

}  // namespace

std::uint16_t dos_error_from_errno(int err) {
    for (const auto& e : errno_table)
        if (e.err == err) return e.code;
    return dos_error::general_failure;
}

DosResult create_file(std::string_view dos_path, std::uint8_t attributes) {
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return fail(hp.error);
    if (hp.device == DeviceKind::printer) return open_printer(hp.path);
    if (hp.device == DeviceKind::null_device) return open_host(hp.path, O_RDWR, 0666, true);
    mode_t mode = (attributes & attr::read_only) ? 0444 : 0666;
    return open_host(hp.path, O_RDWR | O_CREAT | O_TRUNC, mode);
}

DosResult create_private_file(std::string_view dos_path) {
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return fail(hp.error);
    if (hp.device != DeviceKind::none) return create_file(dos_path);
    DosResult r = open_host(hp.path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (r.ok()) ::fchmod(static_cast<int>(r.value), 0600);  // whatever the umask allowed
    return r;
}

DosResult open_file(std::string_view dos_path, int access) {
    static constexpr int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    if (access < 0 || access > 2) return fail(dos_error::invalid_function);
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return fail(hp.error);
    if (hp.device == DeviceKind::printer) return open_printer(hp.path);
    return open_host(hp.path, flags[access], 0666, hp.device == DeviceKind::null_device);
}

DosResult open_or_create_file(std::string_view dos_path) {
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return fail(hp.error);
    if (hp.device == DeviceKind::printer) return open_printer(hp.path);
    if (hp.device == DeviceKind::null_device) return open_host(hp.path, O_RDWR, 0666, true);
    return open_host(hp.path, O_RDWR | O_CREAT);
}

DosResult read_file(int handle, void* buffer, std::uint32_t count) {
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    ssize_t n;
    do {
        n = ::read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_transfer();
    return DosResult{0, static_cast<std::uint32_t>(n)};
}

DosResult write_file(int handle, const void* buffer, std::uint32_t count) {
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // DOS reports a full disk as a short count, not as a failure.
            if (done > 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
            return fail_transfer();
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    if (done > 0 && write_observer) write_observer(handle, done);
    return DosResult{0, done};
}

DosResult seek_file(int handle, std::int32_t offset, int origin) {
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    if (origin < 0 || origin > 2) return fail(dos_error::invalid_function);
    off_t pos = ::lseek(handle, offset, whence[origin]);
    if (pos < 0) return fail_errno();
    return DosResult{0, static_cast<std::uint32_t>(pos)};
}

DosResult commit_file(int handle) {
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    while (::fsync(handle) != 0) {
        if (errno == EINTR) continue;
        // A device or pipe has nothing to commit.
        if (errno == EINVAL || errno == EROFS) return DosResult{};
        return fail_errno();
    }
    return DosResult{};
}

DosResult set_file_size(int handle, std::uint32_t size) {
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    while (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        return fail_errno();
    }
    return DosResult{};
}

DosResult close_file(int handle) {
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    disown(handle);
    // The descriptor is gone after close even when it reports EINTR; never retry.
    if (::close(handle) != 0 && errno != EINTR) return fail_errno();
    return DosResult{};
}

DosResult delete_file(std::string_view dos_path) {
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return fail(hp.error);
    if (hp.device != DeviceKind::none) return fail(dos_error::access_denied);
    if (::unlink(hp.path.c_str()) != 0) return fail_errno();
    return DosResult{};
}

namespace {

// Both names mapped to host files; flags for renameat2 (0: replace the target).
DosResult rename_host(std::string_view from, std::string_view to, unsigned flags) {
    HostPath a = map_dos_path(from);
    if (a.error) return fail(a.error);
    HostPath b = map_dos_path(to);
    if (b.error) return fail(b.error);
    if (a.device != DeviceKind::none || b.device != DeviceKind::none)
        return fail(dos_error::access_denied);
    if (::renameat2(AT_FDCWD, a.path.c_str(), AT_FDCWD, b.path.c_str(), flags) != 0)
        return fail(errno == EEXIST ? dos_error::access_denied : dos_error_from_errno(errno));
    return DosResult{};
}

}  // namespace

// DOS never replaces an existing file by renaming onto it.
DosResult rename_file(std::string_view from, std::string_view to) {
    return rename_host(from, to, RENAME_NOREPLACE);
}

DosResult replace_file(std::string_view from, std::string_view to) {
    return rename_host(from, to, 0);
}

namespace {

// The file a path names once every link is followed; the path itself when that fails
// (a link to nothing: the new file then takes the link's place).
std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out(real);
    ::free(real);
    return out;
}

// The old file's owner, group and mode on the new one: owner and group first (a change
// of owner clears set-id bits), each as far as this process may change it.
void take_over_attributes(int fd, const std::string& target) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        ::fchmod(fd, 0644);
        return;
    }
    // What is not ours to give away stays the writer's.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        int kept = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        (void)kept;
    }
    ::fchmod(fd, st.st_mode & 07777);
}

}  // namespace

DosResult create_replacement(std::string_view dos_path, Replacement& replacement) {
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return fail(hp.error);
    if (hp.device != DeviceKind::none) return fail(dos_error::access_denied);
    replacement.target = resolved(hp.path);
    replacement.temporary = replacement.target + "." + std::to_string(::getpid()) + ".$$$";
    // Private until it has the old file's attributes; a leftover of an earlier process
    // of the same number is removed first.
    ::unlink(replacement.temporary.c_str());
    DosResult r = open_host(replacement.temporary, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!r.ok()) return r;
    replacement.handle = static_cast<int>(r.value);
    take_over_attributes(replacement.handle, replacement.target);
    return r;
}

DosResult put_replacement(const Replacement& replacement) {
    if (::rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0)
        return fail_errno();
    return DosResult{};
}

void discard_replacement(const Replacement& replacement) {
    if (!replacement.temporary.empty()) ::unlink(replacement.temporary.c_str());
}

DosResult find_first(std::string_view dos_path, std::uint8_t attributes, FoundFile& found) {
    found = FoundFile{};
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return fail(hp.error);
    if (hp.device != DeviceKind::none) {
        std::size_t cut = dos_path.find_last_of("\\/:");
        found.name =
            std::string(cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1));
        found.attributes = attr::device;
        return DosResult{};
    }
    std::size_t slash = hp.path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : hp.path.substr(0, slash == 0 ? 1 : slash);
    std::string last = slash == std::string::npos ? hp.path : hp.path.substr(slash + 1);
    if (has_wildcard(last)) return find_wildcard(dir, last, attributes, found);
    struct stat st = hp.seen;
    if (!hp.looked && ::stat(hp.path.c_str(), &st) != 0) return fail_errno();
    if (!attributes_allowed(attributes_of(last, st), attributes))
        return fail(dos_error::file_not_found);
    return found_entry(last, st, found);
}

DosResult lock_region(int handle, std::uint32_t offset, std::uint32_t length, int wait_millis) {
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    struct stat st;
    if (::fstat(handle, &st) == 0 && !S_ISREG(st.st_mode)) return DosResult{};  // devices
    if (offset == 0 && length == 0) {
        // The whole file: held against flock(1), lockf and fcntl holders alike.
        int err = file_locks::lock_whole_file(handle, wait_millis);
        if (err == 0) return DosResult{};
        if (err == EWOULDBLOCK) return fail(dos_error::lock_violation);
        return fail(dos_error_from_errno(err));
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    // Open-file-description locks: held by this handle, so two handles of one process
    // exclude each other as two nodes do. Waited for in short sleeps up to the limit.
    std::int64_t deadline = monotonic_millis() + (wait_millis > 0 ? wait_millis : 0);
    for (;;) {
        if (::fcntl(handle, F_OFD_SETLK, &fl) == 0) return DosResult{};
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return fail_errno();
        if (monotonic_millis() >= deadline) return fail(dos_error::lock_violation);
        ::poll(nullptr, 0, 5);
    }
}

DosResult unlock_region(int handle, std::uint32_t offset, std::uint32_t length) {
    if (!owned(handle)) return fail(dos_error::invalid_handle);
    struct stat st;
    if (::fstat(handle, &st) == 0 && !S_ISREG(st.st_mode)) return DosResult{};
    if (offset == 0 && length == 0) {
        file_locks::unlock_whole_file(handle);
        return DosResult{};
    }
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    if (::fcntl(handle, F_OFD_SETLK, &fl) != 0) return fail_errno();
    return DosResult{};
}

bool handle_is_named_file(int handle, std::string_view dos_path) {
    if (!owned(handle)) return false;
    struct stat open_st {};
    if (::fstat(handle, &open_st) != 0) return false;
    if (!S_ISREG(open_st.st_mode)) return true;  // devices are never replaced
    HostPath hp = map_dos_path(dos_path);
    if (hp.error) return false;
    struct stat named {};
    if (::stat(hp.path.c_str(), &named) != 0) return false;
    return named.st_dev == open_st.st_dev && named.st_ino == open_st.st_ino;
}

DosResult hold_file(std::string_view dos_path) {
    HostPath host = map_dos_path(dos_path);
    if (host.error != 0) return fail(host.error);
    if (host.device != DeviceKind::none) return fail(dos_error::access_denied);
    // Opened for writing: NFS grants a write lock only on such a descriptor.
    int fd;
    do {
        fd = ::open(host.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? fail(dos_error::path_not_found) : fail_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(dos_error::access_denied);
    }
    int err = file_locks::lock_whole_file(fd, 0);
    if (err != 0) {
        ::close(fd);
        return fail(err == EWOULDBLOCK ? dos_error::lock_violation : dos_error_from_errno(err));
    }
    return DosResult{0, static_cast<std::uint32_t>(fd)};
}

void release_hold(std::uint32_t held) {
    ::close(static_cast<int>(held));  // closing the only descriptor lets both locks go
}

void set_write_observer(WriteObserver observer) {
    write_observer = observer;
}

}  // namespace dos
