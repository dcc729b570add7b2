// DOS file services: handles, error codes, directory search, locks, devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the DOS-style file calls against real files in a temporary directory and compares each
// outcome with the DOS code or value expected. A call returns a DosResult; on success its value,
// narrowed to int, is the handle that later calls take. The tests then check the host side
// separately through the TempDir, stat or fcntl. The write observer, the umask and the descriptor
// limit are process-wide, so tests that change them reset them before going on.
std::string path_in(const qtest::TempDir& tmp, const char* rel) {
    return tmp.file(rel);
}

// Sizes passed to count_write, in call order. It outlives a test, so clear it before installing
// the observer.
std::vector<std::uint32_t> writes_seen;
void count_write(int, std::uint32_t n) {
    writes_seen.push_back(n);
}

// The mapping is many to one: both descriptor-limit errors give 4, and four different refusals
// give 5, so an errno cannot be recovered from a DOS code.
TEST(DosErrors, ErrnoTable) {
    struct Case {
        int err;
        std::uint16_t code;
    } cases[] = {{ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4},   {ENFILE, 4},
                 {EACCES, 5},  {EPERM, 5},   {EISDIR, 5},   {EROFS, 5},
                 {EBADF, 6},   {ENOMEM, 8},  {ETXTBSY, 32}, {EAGAIN, 33},
                 {ENOSPC, 39}, {EEXIST, 80}, {ECHILD, 31},  {ENAMETOOLONG, 206}};
    for (const auto& c : cases) EXPECT_EQ(dos::dos_error_from_errno(c.err), c.code) << c.err;
}

TEST(DosFiles, CreateWriteSeekReadClose) {
    qtest::TempDir tmp;
    std::string name = path_in(tmp, "Order.Dat");
    dos::DosResult h = dos::create_file(name);
    ASSERT_TRUE(h.ok());
    int fd = static_cast<int>(h.value);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // never inherited by a child

    writes_seen.clear();
    dos::set_write_observer(count_write);
    EXPECT_EQ(dos::write_file(fd, "hello world", 11).value, 11u);
    EXPECT_EQ(dos::write_file(fd, "", 0).value, 0u);  // writes nothing, shortens nothing
    dos::set_write_observer(nullptr);
    // One entry only: the zero-length write returned 0 without reaching the observer. DOS itself
    // cuts the file at the current position on such a write.
    EXPECT_EQ(writes_seen, std::vector<std::uint32_t>{11});

    // Origin 2 counts from the end and 1 from the current position. Zero from the end of 11 bytes
    // is 11, then five back is 6, where "world" starts.
    EXPECT_EQ(dos::seek_file(fd, 0, 2).value, 11u);
    EXPECT_EQ(dos::seek_file(fd, -5, 1).value, 6u);
    char buf[16] = {};
    // Asks for 16 bytes with 5 left: a short read is a success that returns the smaller count, and
    // only the next read returns 0.
    dos::DosResult r = dos::read_file(fd, buf, sizeof buf);
    EXPECT_EQ(r.value, 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(dos::read_file(fd, buf, sizeof buf).value, 0u);  // end of file
    EXPECT_TRUE(dos::close_file(fd).ok());
    EXPECT_EQ(dos::close_file(fd).error, 6);  // closed handles are invalid
    EXPECT_EQ(tmp.read("Order.Dat"), "hello world");

    // Create truncates; open read-only refuses writes.
    h = dos::create_file(tmp.file("ORDER.DAT"));  // same file, other case
    ASSERT_TRUE(h.ok());
    dos::close_file(static_cast<int>(h.value));
    // Empty under the first spelling: the create in capitals found and truncated the existing file
    // instead of making a second one beside it.
    EXPECT_EQ(tmp.read("Order.Dat"), "");
    h = dos::open_file(name, 0);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(dos::write_file(static_cast<int>(h.value), "x", 1).error, 5);  // read-only handle
    dos::close_file(static_cast<int>(h.value));
}

TEST(DosFiles, OpenFailuresGiveDosCodes) {
    qtest::TempDir tmp;
    tmp.mkdir("dir");
    // Code 2 means the last component is missing, 3 that a directory or drive before it is. The
    // access 7 case names a missing file, so getting 1 instead of 2 shows that a bad access mode
    // outranks the missing name. The Y: name is 4093 characters as given and changes length once
    // the drive is replaced by the temporary path.
    struct Case {
        std::string name;
        int access;
        std::uint16_t error;
    } cases[] = {
        {tmp.file("missing.txt"), 0, 2},
        {tmp.file("nodir/missing.txt"), 0, 3},
        {tmp.file("dir"), 0, 5},  // a directory is no file
        {tmp.file("dir"), 2, 5},
        {tmp.file("missing.txt"), 7, 1},
        {"Z:\\X", 0, 3},
        // Longer than the system takes, given so or once mapped: refused, never cut.
        {tmp.file(std::string(4096, 'n')), 0, 206},
        {tmp.file("dir/" + std::string(4000, 'n')), 2, 206},
        {"Y:\\" + std::string(4090, 'n'), 0, 206},
    };
    ::unsetenv("DOOR_DRIVE_Z");
    ::setenv("DOOR_DRIVE_Y", tmp.path().c_str(), 1);
    // Failure messages show only the first 80 characters, since some names run to thousands.
    for (const auto& c : cases)
        EXPECT_EQ(dos::open_file(c.name, c.access).error, c.error) << c.name.substr(0, 80);
    ::unsetenv("DOOR_DRIVE_Y");
}

// Descriptors 0 to 2 are real to the system but did not come from a dos:: open, so they get the
// same code 6 as a closed handle.
TEST(DosFiles, OnlyOwnHandlesAreAccepted) {
    char b;
    EXPECT_EQ(dos::read_file(0, &b, 1).error, 6);
    EXPECT_EQ(dos::write_file(1, "x", 1).error, 6);
    EXPECT_EQ(dos::close_file(2).error, 6);
    // fcntl gives -1 for a closed descriptor, so this proves that the refused close left standard
    // error alone.
    EXPECT_NE(::fcntl(2, F_GETFD), -1);  // still open
    EXPECT_EQ(dos::seek_file(-1, 0, 0).error, 6);
}

TEST(DosFiles, TooManyOpenFiles) {
    qtest::TempDir tmp;
    tmp.write("a.txt", "a");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free number. If that is 7, then 0 to 6 are all in use, and a limit of
    // 7 leaves no number for the next open.
    int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    struct rlimit low = old;
    // Only the soft limit is lowered, so an unprivileged process can raise it again.
    low.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The result is kept and checked after the limit is restored, so reporting a failure is not
    // itself short of descriptors.
    dos::DosResult r = dos::open_file(tmp.file("a.txt"), 0);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r.error, 4);
}

TEST(DosFiles, OpenOrCreateNeverTruncates) {
    qtest::TempDir tmp;
    dos::DosResult h = dos::open_or_create_file(tmp.file("new.txt"));
    ASSERT_TRUE(h.ok());
    dos::write_file(static_cast<int>(h.value), "abc", 3);
    dos::close_file(static_cast<int>(h.value));
    h = dos::open_or_create_file(tmp.file("NEW.TXT"));
    ASSERT_TRUE(h.ok());
    // Seeking to the end gives the length: 3 means the second open, spelled in capitals, found the
    // file and kept its bytes.
    EXPECT_EQ(dos::seek_file(static_cast<int>(h.value), 0, 2).value, 3u);
    dos::close_file(static_cast<int>(h.value));
    EXPECT_EQ(tmp.read("new.txt"), "abc");
}

TEST(DosFiles, PrivateFilesAreOwnersOnlyAndNeverReplaced) {
    qtest::TempDir tmp;
    // With the mask at 0 nothing is taken off the requested mode, so the 0600 found below has to
    // come from the call itself.
    mode_t old_mask = ::umask(0);  // even a permissive mask gives owner-only
    dos::DosResult h = dos::create_private_file(tmp.file("ccorder.dat"));
    ::umask(old_mask);
    ASSERT_TRUE(h.ok());
    dos::write_file(static_cast<int>(h.value), "card", 4);
    dos::close_file(static_cast<int>(h.value));
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("ccorder.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The existing name must be matched in any case: on a case-sensitive file system a plain
    // exclusive create would accept this spelling and make a second file.
    EXPECT_EQ(dos::create_private_file(tmp.file("CCORDER.DAT")).error, 80);
    EXPECT_EQ(tmp.read("ccorder.dat"), "card");
}

TEST(DosFiles, DeleteAndRename) {
    qtest::TempDir tmp;
    tmp.write("a.txt", "A");
    tmp.write("b.txt", "B");
    // The host's rename would silently replace b.txt, so an existing target has to be refused
    // explicitly.
    EXPECT_EQ(dos::rename_file(tmp.file("A.TXT"), tmp.file("b.txt")).error, 5);  // never replaces
    EXPECT_TRUE(dos::rename_file(tmp.file("A.TXT"), tmp.file("C.TXT")).ok());
    EXPECT_EQ(tmp.read("C.TXT"), "A");
    EXPECT_FALSE(tmp.exists("a.txt"));
    // The source went away with the successful rename, so it is now reported as missing.
    EXPECT_EQ(dos::rename_file(tmp.file("a.txt"), tmp.file("d.txt")).error, 2);
    EXPECT_TRUE(dos::delete_file(tmp.file("B.TXT")).ok());
    EXPECT_FALSE(tmp.exists("b.txt"));
    EXPECT_EQ(dos::delete_file(tmp.file("b.txt")).error, 2);
    EXPECT_EQ(dos::delete_file("NUL").error, 5);
}

TEST(DosFiles, FindFirstHonoursAttributes) {
    qtest::TempDir tmp;
    tmp.write("Plain.TXT", "12345");
    tmp.write(".hidden", "h");
    tmp.mkdir("Folder");
    const std::uint8_t normal = dos::attr::read_only | dos::attr::archive;
    const std::uint8_t all = normal | dos::attr::hidden | dos::attr::directory;
    // A plain name that is not found gives 2, a pattern that matches nothing gives 18, and a
    // missing directory gives 3. Directories and dot names are found only when their attribute bit
    // is asked for: "F*" matches Folder by name, yet gives 18 without the directory bit.
    struct Case {
        const char* rel;
        std::uint8_t asked;
        std::uint16_t error;
        const char* found;
    } cases[] = {
        {"plain.txt", normal, 0, "Plain.TXT"},
        {"folder", normal, 2, ""},
        {"folder", all, 0, "Folder"},
        {".HIDDEN", normal, 2, ""},
        {".hidden", all, 0, ".hidden"},
        {"missing", all, 2, ""},
        {"*.TXT", normal, 0, "Plain.TXT"},
        {"*.DAT", normal, 18, ""},
        {"F*", normal, 18, ""},
        {"F*", all, 0, "Folder"},
        {"nodir/x", all, 3, ""},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so a name left from an earlier search cannot pass for a
        // result.
        dos::FoundFile f;
        dos::DosResult r = dos::find_first(tmp.file(c.rel), c.asked, f);
        EXPECT_EQ(r.error, c.error) << c.rel;
        if (c.error == 0) {
            EXPECT_EQ(f.name, c.found) << c.rel;
        }
    }
    dos::FoundFile f;
    ASSERT_TRUE(dos::find_first(tmp.file("PLAIN.TXT"), normal, f).ok());
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(f.attributes & dos::attr::archive, dos::attr::archive);
    // NUL is found with no such file in any directory, and its attributes are the device bit
    // alone.
    ASSERT_TRUE(dos::find_first("NUL", normal, f).ok());
    EXPECT_EQ(f.attributes, dos::attr::device);
}

// Both handles belong to one process. Classic POSIX record locks are owned by the process and
// would not conflict here, so the lock has to be tied to the open file itself.
TEST(DosFiles, RegionLocksExcludeOtherHandles) {
    qtest::TempDir tmp;
    tmp.write("log.txt", "");
    dos::DosResult a = dos::open_file(tmp.file("log.txt"), 2);
    dos::DosResult b = dos::open_file(tmp.file("log.txt"), 2);
    ASSERT_TRUE(a.ok() && b.ok());
    int ha = static_cast<int>(a.value), hb = static_cast<int>(b.value);
    EXPECT_TRUE(dos::lock_region(ha, 0, 0, 0).ok());
    EXPECT_EQ(dos::lock_region(hb, 0, 0, 50).error, 33);  // held by the other handle
    EXPECT_TRUE(dos::unlock_region(ha, 0, 0).ok());
    EXPECT_TRUE(dos::lock_region(hb, 0, 0, 0).ok());
    dos::close_file(hb);  // closing releases the lock
    EXPECT_TRUE(dos::lock_region(ha, 0, 0, 0).ok());
    dos::close_file(ha);
}

// Where a file belongs, an open never waits and takes only a regular file: a FIFO (with
// no writer, or no reader for a write) and a device are refused as not_a_file at once;
// NUL and the null device by its own name are let through. Each open runs in a child of
// its own, so one that waits meets the deadline.
TEST(DosFiles, OpensTakeRegularFilesOnlyAndNeverWait) {
    qtest::TempDir tmp;
    tmp.write("plain.txt", "text");
    ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
    // The link gives a device an ordinary file name, so the refusal must rest on what the name
    // leads to and not on how it is spelled.
    ASSERT_EQ(::symlink("/dev/zero", tmp.file("zero").c_str()), 0);
    struct Case {
        std::string name;
        int access;
        std::uint16_t error;
    } cases[] = {
        {tmp.file("plain.txt"), 0, 0},
        {tmp.file("pipe"), 0, dos::dos_error::not_a_file},
        {tmp.file("pipe"), 1, dos::dos_error::not_a_file},
        {tmp.file("pipe"), 2, dos::dos_error::not_a_file},
        {tmp.file("zero"), 0, dos::dos_error::not_a_file},
        {"/dev/null", 2, 0},
        {"NUL", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " for access " + std::to_string(c.access));
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exit 0 means opened, 1 refused as not_a_file and 2 another error, so a refusal with
            // the wrong code fails too. _exit keeps the child from running the exit handlers
            // inherited from the test program.
            dos::DosResult r = dos::open_file(c.name, c.access);
            ::_exit(r.ok() ? 0 : (r.error == dos::dos_error::not_a_file ? 1 : 2));
        }
        EXPECT_EQ(qtest::wait_child(pid, 5000), c.error == 0 ? 0 : 1);
    }
    // Opened or created for an append, a FIFO is refused all the same.
    EXPECT_EQ(dos::open_or_create_file(tmp.file("pipe")).error, dos::dos_error::not_a_file);
}

// The whole-file lock of an append waits for every kind of lock another program may hold
// on the file: flock (the flock(1) command), lockf and an open-file-description lock;
// and while the door holds it, each of them is refused to the other program.
TEST(DosFiles, WholeFileLocksMeetEveryKindOfLocker) {
    // Each take is a non-blocking request for an exclusive lock on the whole file, so a conflict
    // returns nonzero at once.
    struct Locker {
        const char* name;
        int (*take)(int fd);  // 0 when taken
    } lockers[] = {
        {"flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }},
        {"lockf", [](int fd) { return ::lockf(fd, F_TLOCK, 0); }},
        {"open-file-description lock",
         [](int fd) {
             // Zeroed fields matter: start 0 with length 0 covers the file to its end however it
             // grows, and l_pid must be 0 for this kind of lock.
             struct flock fl {};
             fl.l_type = F_WRLCK;
             fl.l_whence = SEEK_SET;
             return ::fcntl(fd, F_OFD_SETLK, &fl);
         }},
    };
    qtest::TempDir tmp;
    tmp.write("ccorder.dat", "");
    for (const Locker& l : lockers) {
        SCOPED_TRACE(l.name);
        int other = ::open(tmp.file("ccorder.dat").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        dos::DosResult door = dos::open_file(tmp.file("ccorder.dat"), 2);
        ASSERT_TRUE(door.ok());
        const int h = static_cast<int>(door.value);
        // A lockf lock belongs to the process and is lost when the process closes any descriptor
        // of the file, so nothing may be closed between here and the next check.
        ASSERT_EQ(l.take(other), 0);
        EXPECT_EQ(dos::lock_region(h, 0, 0, 30).error, dos::dos_error::lock_violation);
        ::close(other);  // the other program is done
        EXPECT_TRUE(dos::lock_region(h, 0, 0, 0).ok());
        // Opened again because closing the first descriptor was what released the other program's
        // lock.
        other = ::open(tmp.file("ccorder.dat").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_NE(l.take(other), 0) << "taken while the door holds the file";
        ::close(other);
        // Releases the door's lock, which would otherwise make the next locker fail.
        dos::close_file(h);
    }
}

TEST(DosFiles, NullDeviceAndPrinterStream) {
    qtest::TempDir tmp;
    dos::DosResult n = dos::create_file("nul");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(dos::write_file(static_cast<int>(n.value), "gone", 4).value, 4u);
    dos::close_file(static_cast<int>(n.value));

    // DOOR_LPT3 names the host file that receives the printer's output. The file does not exist
    // yet, and opening LPT3 succeeds where a missing plain file would give 2.
    std::string printer = tmp.file("lpt.out");
    ::setenv("DOOR_LPT3", printer.c_str(), 1);
    // Opens and closes the printer for each line, so the second open must continue after the first
    // five bytes.
    for (const char* line : {"one\r\n", "two\r\n"}) {
        dos::DosResult p = dos::open_file("LPT3", 2);
        ASSERT_TRUE(p.ok());
        dos::write_file(static_cast<int>(p.value), line, 5);
        dos::close_file(static_cast<int>(p.value));
    }
    ::unsetenv("DOOR_LPT3");
    EXPECT_EQ(qtest::read_file(printer), "one\r\ntwo\r\n");  // a printer is never rewound
    EXPECT_EQ(dos::open_file("LPT3", 2).error, 2);           // no printer configured
}

}  // namespace
