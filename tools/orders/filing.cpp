// done and merge: the live files rewritten under the doors' append lock.
#include "tools/orders/filing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace orders {
namespace {

long long now_millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string errno_text(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

// A file held by this process until the object ends (closing its only descriptor lets
// both locks go).
class HeldFile {
  public:
    HeldFile() = default;
    ~HeldFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    HeldFile(HeldFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

    // Opens (creating it, mode 0600, when create) and locks path; false with error set.
    // A missing file that is not to be created is no error: held() stays false.
    bool take(const std::string& path, bool create, std::string& error);
    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    bool lock_until(long long deadline, std::string& error);
    int fd_ = -1;
    std::string path_;
};

bool HeldFile::lock_until(long long deadline, std::string& error) {
    bool told = false;
    auto wait = [&] {
        if (!told)
            std::fprintf(stderr, "quorval-orders: %s is in use, waiting ...\n", path_.c_str());
        told = true;
        ::poll(nullptr, 0, 10);
        return now_millis() < deadline;
    };
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = errno_text(path_);
            return false;
        }
        if (!wait()) {
            error = path_ + ": still in use after " + std::to_string(kLockWaitMillis / 1000) + " s";
            return false;
        }
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) {
            error = errno_text(path_);
            return false;
        }
        if (!wait()) {
            error = path_ + ": still in use after " + std::to_string(kLockWaitMillis / 1000) + " s";
            return false;
        }
    }
    return true;
}

bool HeldFile::take(const std::string& path, bool create, std::string& error) {
    path_ = path;
    const long long deadline = now_millis() + kLockWaitMillis;
    for (;;) {
        int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
        fd_ = ::open(path.c_str(), flags, 0600);
        if (fd_ < 0) {
            if (errno == ENOENT && !create) return true;
            error = errno_text(path);
            return false;
        }
        struct stat held {};
        if (::fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) {
            error = path + ": not a regular file";
            return false;
        }
        if (!lock_until(deadline, error)) return false;
        // Another program may have replaced or removed the file while it was waited for.
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return true;
        ::close(fd_);
        fd_ = -1;
        if (now_millis() >= deadline) {
            error = path + ": replaced again and again while waited for";
            return false;
        }
    }
}

bool write_all_at(int fd, const std::string& bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends bytes to the held ccorder.done (before a closing Ctrl-Z, which goes), on the
// disk when it returns; on a failure the file is put back as it was.
bool append_filed(const HeldFile& done, const std::string& bytes, std::string& error) {
    struct stat st {};
    if (::fstat(done.fd(), &st) != 0) {
        error = errno_text(done.path());
        return false;
    }
    const off_t size = st.st_size;
    off_t at = size;
    char last = 0;
    if (size > 0 && ::pread(done.fd(), &last, 1, size - 1) == 1 && last == 26) at = size - 1;
    if (write_all_at(done.fd(), bytes, at) &&
        ::ftruncate(done.fd(), at + static_cast<off_t>(bytes.size())) == 0 &&
        ::fsync(done.fd()) == 0)
        return true;
    error = errno_text(done.path());
    if (at < size) write_all_at(done.fd(), std::string(1, '\x1A'), at);
    if (::ftruncate(done.fd(), size) != 0 || ::fsync(done.fd()) != 0) {
        error += "; and it could not be put back as it was";
    }
    return false;
}

// Puts the held ccorder.done back to size (after a later step failed).
void undo_filed(const HeldFile& done, off_t size, bool had_ctrl_z) {
    if (had_ctrl_z) write_all_at(done.fd(), std::string(1, '\x1A'), size - 1);
    if (::ftruncate(done.fd(), size) == 0) ::fsync(done.fd());
}

// Writes bytes as the new live file: a temporary file beside it with the old file's
// mode, owner and group, on the disk, renamed over the name, the directory synced.
bool replace_whole(const HeldFile& live, const std::string& bytes, std::string& error) {
    struct stat old {};
    if (::fstat(live.fd(), &old) != 0) {
        error = errno_text(live.path());
        return false;
    }
    const std::string dir = directory_of(live.path());
    const std::string temp = dir + "/.ccorder." + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno_text(temp);
        return false;
    }
    bool ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    // The doors must be able to open the new file as they opened the old one.
    if (ok && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        struct stat mine {};
        ok = ::fstat(fd, &mine) == 0 && mine.st_uid == old.st_uid && mine.st_gid == old.st_gid;
        if (!ok) errno = EPERM;
    }
    ok = ok && write_all_at(fd, bytes, 0) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (ok && ::rename(temp.c_str(), live.path().c_str()) == 0) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }
    error = live.path() + ": cannot be replaced (" + std::strerror(ok ? errno : err) + ")";
    ::unlink(temp.c_str());
    return false;
}

// The owner and group of the file open as from, given to the file open as to (as far as
// this process may: a sysop's own files stay the sysop's).
void give_owner(int to, int from) {
    struct stat st {};
    if (::fstat(from, &st) == 0 && ::fchown(to, st.st_uid, st.st_gid) != 0) {
        // Not permitted: the file stays this user's, as any file the user makes.
    }
}

// One department's files under their locks: the live file, the side files, ccorder.done.
struct DepartmentRun {
    const DepartmentFiles& department;
    std::set<std::string> wanted;  // order numbers of this department to file away
    bool fold = true;
};

void run_department(const DepartmentRun& run, const SecretKey& no_key, FilingResult& result) {
    const DepartmentFiles& d = run.department;
    std::string error;
    struct stat before {};
    const bool live_existed = ::stat(d.live.c_str(), &before) == 0;
    HeldFile live;
    if (!live.take(d.live, true, error)) {
        result.errors.push_back(error);
        return;
    }
    // The side files as they are now, under the live file's lock.
    std::vector<HeldFile> side;
    std::vector<int> side_nodes;
    if (run.fold) {
        for (const SideFile& s : d.side) {
            HeldFile h;
            if (!h.take(s.path, false, error)) {
                result.errors.push_back(error);
                return;
            }
            if (!h.held()) continue;
            side.push_back(std::move(h));
            side_nodes.push_back(s.node);
        }
    }
    // A ccorder.dat made here (only side files were there) belongs to whoever owns them,
    // and a new ccorder.done to whoever owns ccorder.dat: the doors and the sysop who
    // run as that user must be able to open them.
    if (!live_existed && !side.empty()) give_owner(live.fd(), side.front().fd());
    HeldFile done;
    const bool filing = !run.wanted.empty();
    struct stat done_before {};
    const bool done_existed = ::stat(d.done.c_str(), &done_before) == 0;
    if (filing && !done.take(d.done, true, error)) {
        result.errors.push_back(error);
        return;
    }
    if (filing && !done_existed) give_owner(done.fd(), live.fd());

    // Read again under the locks: what a door appended since is kept.
    std::vector<FileRecords> files;
    files.push_back(read_order_file(d.live, no_key, false));
    for (const HeldFile& h : side) files.push_back(read_order_file(h.path(), no_key, false));
    for (const FileRecords& f : files) {
        if (!f.error.empty()) {
            result.errors.push_back(f.error + "; department " + std::to_string(d.number) +
                                    " left as it was");
            return;
        }
    }
    std::string kept, moved;
    std::vector<std::string> filed;
    std::set<std::string> found;
    long next_place = 0;
    std::vector<std::pair<std::string, std::string>> renumbered;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int node = i == 0 ? 0 : side_nodes[i - 1];
        for (const Record& r : files[i].records) {
            std::string number = order_number(d.number, node, r.place);
            if (run.wanted.count(number)) {
                found.insert(number);
                if (r.state == RecordState::cut) {
                    result.errors.push_back(number + ": " + files[i].path + ":" +
                                            std::to_string(r.first_line) +
                                            ": not whole; left where it is");
                } else {
                    moved += r.raw;
                    filed.push_back(number);
                    continue;
                }
            }
            kept += r.raw;
            ++next_place;
            if (node > 0) renumbered.push_back({number, order_number(d.number, 0, next_place)});
        }
    }
    for (const std::string& n : run.wanted)
        if (!found.count(n)) result.errors.push_back(n + ": no such order (any more)");
    bool side_records = false;
    for (std::size_t i = 1; i < files.size(); ++i)
        side_records = side_records || !files[i].records.empty();
    if (moved.empty() && !side_records) return;  // nothing to change here
    if (files[0].closing_ctrl_z) kept += '\x1A';

    struct stat done_st {};
    char last = 0;
    if (!moved.empty()) {
        ::fstat(done.fd(), &done_st);
        if (done_st.st_size > 0) ::pread(done.fd(), &last, 1, done_st.st_size - 1);
        if (!append_filed(done, moved, error)) {
            result.errors.push_back(error + "; department " + std::to_string(d.number) +
                                    " left as it was");
            return;
        }
    }
    if (!replace_whole(live, kept, error)) {
        if (!moved.empty()) undo_filed(done, done_st.st_size, last == 26);
        result.errors.push_back(error + "; department " + std::to_string(d.number) +
                                " left as it was");
        return;
    }
    // The side files' records are in ccorder.dat now. Each is emptied rather than
    // removed: it keeps its mode (private to its owner), and a door waiting for it
    // appends to it where it is.
    for (std::size_t i = 0; i < side.size(); ++i) {
        if (files[i + 1].records.empty()) continue;
        if (::ftruncate(side[i].fd(), 0) != 0 || ::fsync(side[i].fd()) != 0)
            result.errors.push_back(errno_text(side[i].path()) +
                                    "; its orders are in ccorder.dat now: empty it by hand");
    }
    for (const std::string& n : filed) result.messages.push_back("filed " + n);
    for (const auto& [from, to] : renumbered) result.messages.push_back(from + " is now " + to);
}

}  // namespace

FilingResult file_orders(const OrderBook& book, const std::vector<std::string>& numbers) {
    FilingResult result;
    SecretKey no_key;  // moving records needs no key: sealed ones move as they are
    for (const DepartmentFiles& d : book.departments) {
        DepartmentRun run{d, {}, true};
        for (const std::string& n : numbers) {
            const Order* o = find_order(book, n);
            if (o && o->department == &d) run.wanted.insert(n);
        }
        if (!run.wanted.empty()) run_department(run, no_key, result);
    }
    return result;
}

FilingResult merge_side_files(const OrderBook& book) {
    FilingResult result;
    SecretKey no_key;
    for (const DepartmentFiles& d : book.departments) {
        if (d.side.empty()) continue;
        run_department(DepartmentRun{d, {}, true}, no_key, result);
    }
    return result;
}

}  // namespace orders
