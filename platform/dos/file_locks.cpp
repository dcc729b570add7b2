// Whole-file write locks of both families, taken in one fixed order.
#include "platform/dos/file_locks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace file_locks {
namespace {

std::int64_t now_millis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

struct flock whole_file(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end of the file and beyond
    return fl;
}

// One try at flock: 0, EWOULDBLOCK while another holds it, or the errno.
int try_flock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
    }
}

// One try at the byte-range lock. An open-file-description lock conflicts with every
// lockf/fcntl lock and is held per descriptor, so two descriptors of one process
// exclude each other as two processes do.
int try_range(int fd) {
    struct flock fl = whole_file(F_WRLCK);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
    }
}

}  // namespace

int lock_whole_file(int fd, int wait_millis, bool (*stop)()) {
    const std::int64_t deadline = now_millis() + (wait_millis > 0 ? wait_millis : 0);
    bool have_flock = false;
    for (;;) {
        int r = have_flock ? 0 : try_flock(fd);
        if (r == 0) {
            have_flock = true;
            r = try_range(fd);
            if (r == 0) return 0;
        }
        if (r != EWOULDBLOCK || now_millis() >= deadline || (stop && stop())) {
            if (have_flock) ::flock(fd, LOCK_UN);
            return r == 0 ? EWOULDBLOCK : r;
        }
        ::poll(nullptr, 0, 5);
    }
}

void unlock_whole_file(int fd) {
    struct flock fl = whole_file(F_UNLCK);
    ::fcntl(fd, F_OFD_SETLK, &fl);
    ::flock(fd, LOCK_UN);
}

}  // namespace file_locks
