// Which file a DOOR_COMn value names, compared by identity: the device number of a
// terminal, the inode of a socket or pipe.
#include "platform/dos/line_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/system.h"

namespace dos {
namespace {

// What makes two names the same line. For a terminal only rdev is compared, since one terminal can
// be reached through several device nodes; for a socket, pipe or plain file, dev and ino together.
// Filled by identify, compared by same.
struct FileId {
    bool device = false;  // a character device: rdev says which one
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t rdev = 0;
};

// The controlling terminal's device number, from the kernel's record of the process
// (field 7 of /proc/self/stat); 0 when there is none.
dev_t controlling_terminal() {
    // The "e" keeps the descriptor from passing to a child process. The buffer need not hold the
    // whole record, because field 7 comes early in it.
    std::FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return 0;
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name is in parentheses and may hold blanks: count fields after it.
    const char* p = std::strrchr(buf, ')');
    // The last parenthesis is the one that counts, since the command name may itself contain one,
    // as in "12 (a) b) S 1 ...".
    if (!p) return 0;
    // The name was field 2, so the blank after it opens field 3 and the fifth blank opens field 7.
    int field = 2;
    long long tty_nr = 0;
    for (const char* q = p + 1; *q; ++q) {
        if (*q != ' ') continue;
        ++field;
        if (field == 7) {
            tty_nr = std::strtoll(q + 1, nullptr, 10);
            break;
        }
    }
    // tty_nr packs the major in bits 8-15 and the minor in bits 0-7 and 20-31.
    unsigned major_nr = (static_cast<unsigned long long>(tty_nr) >> 8) & 0xFFF;
    // For example 34819 is 0x8803: major 0x88 = 136, minor 3, which is /dev/pts/3. The shift by 12
    // brings bits 20-31 down to bits 8-19, above the low eight.
    unsigned minor_nr =
        (tty_nr & 0xFF) | ((static_cast<unsigned long long>(tty_nr) >> 12) & 0xFFF00);
    return tty_nr == 0 ? 0 : makedev(major_nr, minor_nr);
}

bool identify(const struct stat& st, FileId& id) {
    if (S_ISCHR(st.st_mode)) {
        id.device = true;
        id.rdev = st.st_rdev;
        // /dev/tty stands for whatever terminal controls the process.
        if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 0) {
            // Its own number, 5:0, would never equal that of the real terminal, so the real one
            // takes its place; with no controlling terminal the name identifies nothing.
            id.rdev = controlling_terminal();
            if (id.rdev == 0) return false;
        }
    } else {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return true;
}

bool identify_fd(int fd, FileId& id) {
    struct stat st {};
    return fstat(fd, &st) == 0 && identify(st, id);
}

// stat follows links, so /proc/self/fd/1 is identified as the file behind it.
bool identify_path(const char* path, FileId& id) {
    struct stat st {};
    return stat(path, &st) == 0 && identify(st, id);
}

bool same(const FileId& a, const FileId& b) {
    if (a.device != b.device) return false;
    return a.device ? a.rdev == b.rdev : (a.dev == b.dev && a.ino == b.ino);
}

bool standard_io_counts = false;

// Every file the line variables name.
std::vector<FileId> caller_lines() {
    // Built afresh on each question, so a change to the variables or to standard_io_counts takes
    // effect at the next call. An unset, malformed or unreachable name adds no entry.
    std::vector<FileId> ids;
    if (standard_io_counts) {
        FileId id;
        if (identify_fd(STDIN_FILENO, id)) ids.push_back(id);
        if (identify_fd(STDOUT_FILENO, id)) ids.push_back(id);
    }
    for (const char* name : {"DOOR_COM1", "DOOR_COM2"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        FileId id;
        int fd = -1;
        if (std::strcmp(v, "stdio") == 0) {
            if (identify_fd(STDIN_FILENO, id)) ids.push_back(id);
            if (identify_fd(STDOUT_FILENO, id)) ids.push_back(id);
        } else if (std::strncmp(v, "fd:", 3) == 0) {
            if (parse_descriptor_number(v + 3, fd) && identify_fd(fd, id)) ids.push_back(id);
        } else if (identify_path(v, id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

bool is_caller_line(const FileId& id) {
    for (const FileId& line : caller_lines())
        if (same(id, line)) return true;
    return false;
}

std::string vetted_problem[3];  // by COM number, 1 and 2

// Only "fd:" values are vetted; a path or "stdio" gives "" at once. The prefix goes on only when
// there is a problem, because "" must keep meaning that none was found.
std::string vet(const char* name, const char* value) {
    if (std::strncmp(value, "fd:", 3) != 0) return "";
    std::string what = std::string(name) + "=" + value + ": ";
    int fd = -1;
    if (!parse_descriptor_number(value + 3, fd)) return what + "not a descriptor number";
    std::string problem = inherited_line_problem(fd);
    return problem.empty() ? problem : what + problem;
}

}  // namespace

// Stores a verdict per port for line_descriptor_problem to hand out later. It has to run early: a
// descriptor judged after the door has opened and closed files may no longer be the one the host
// passed.
void vet_line_descriptors() {
    for (int n = 1; n <= 2; ++n) {
        std::string name = "DOOR_COM" + std::to_string(n);
        const char* v = std::getenv(name.c_str());
        vetted_problem[n] = v ? vet(name.c_str(), v) : "";
    }
}

std::string line_descriptor_problem(int com_number) {
    return com_number >= 1 && com_number <= 2 ? vetted_problem[com_number] : "";
}

bool parse_descriptor_number(std::string_view text, int& fd) {
    // Nine digits give at most 999999999, which fits a 32-bit int; ten could overflow it.
    if (text.empty() || text.size() > 9) return false;
    fd = 0;
    for (char c : text) {
        // fd already holds the digits read so far ("12x" leaves 12), so callers must use it only
        // when the result is true.
        if (c < '0' || c > '9') return false;
        fd = fd * 10 + (c - '0');
    }
    return true;
}

void count_standard_io_as_line(bool on) {
    standard_io_counts = on;
}

bool fd_is_caller_line(int fd) {
    FileId id;
    return identify_fd(fd, id) && is_caller_line(id);
}

bool path_is_caller_line(const char* path) {
    FileId id;
    return identify_path(path, id) && is_caller_line(id);
}

LineKind descriptor_kind(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return LineKind::none;
    // The isatty test keeps out other character devices: /dev/null is none, as is a plain file.
    if (S_ISCHR(st.st_mode) && isatty(fd)) return LineKind::terminal;
    if (S_ISSOCK(st.st_mode)) return LineKind::socket;
    if (S_ISFIFO(st.st_mode)) return LineKind::pipe;
    return LineKind::none;
}

LineKind standard_io_kind() {
    LineKind in = descriptor_kind(STDIN_FILENO);
    LineKind out = descriptor_kind(STDOUT_FILENO);
    if (in == LineKind::none || out == LineKind::none) return LineKind::none;
    // A terminal in and a pipe out, say, count as pipe.
    return in == out ? in : LineKind::pipe;
}

const char* line_kind_name(LineKind kind) {
    switch (kind) {
        case LineKind::terminal:
            return "a terminal";
        case LineKind::socket:
            return "a socket";
        case LineKind::pipe:
            return "pipes";
        case LineKind::none:
            break;
    }
    return "nothing";
}

}  // namespace dos
