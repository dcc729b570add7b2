// Whole-file write locks that every common locker on Linux respects: flock(2) (the
// flock(1) command of a shell script), and byte-range locks (lockf(3), fcntl F_SETLK,
// open-file-description locks). The two families do not see each other on a local file
// system, so a holder takes both, always flock first and the byte-range lock second: two
// holders that both follow the order can never deadlock. On NFS the kernel turns flock
// into a byte-range lock of the whole file, which is why the descriptor must be open for
// writing there. Standalone (POSIX only), so the sysop's tools can take the same locks
// as the door.
#pragma once

namespace file_locks {

// Takes both locks of the whole file fd names, waiting up to wait_millis (0: one try)
// in short sleeps; stop, when given, is asked between tries and ends the wait early.
// 0 when both are held; EWOULDBLOCK when another holder kept either to the end (none
// of ours is then left held); another errno when the file cannot be locked at all.
int lock_whole_file(int fd, int wait_millis, bool (*stop)() = nullptr);
// Lets both go (closing the descriptor does the same).
void unlock_whole_file(int fd);

}  // namespace file_locks
