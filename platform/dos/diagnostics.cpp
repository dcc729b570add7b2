// The sysop's diagnostics on standard error.
#include "platform/dos/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/line_names.h"

namespace dos {

bool diagnostics_wanted() {
    // F_GETFD fails on a closed descriptor, so this tests for an open one without writing to it.
    return fcntl(STDERR_FILENO, F_GETFD) >= 0 && !fd_is_caller_line(STDERR_FILENO);
}

namespace {

// A terminal is known by its device number (however it was opened), any other file by
// its inode.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity screen_terminal;

FileIdentity identity_of(int fd) {
    struct stat st {};
    // A negative or closed descriptor gives the unknown identity, which is how
    // set_screen_terminal(-1) clears the record.
    if (fd < 0 || fstat(fd, &st) != 0) return {};
    if (S_ISCHR(st.st_mode)) return {true, st.st_rdev, 0};
    return {true, st.st_dev, st.st_ino};
}

}  // namespace

void set_screen_terminal(int fd) {
    screen_terminal = identity_of(fd);
}

bool child_errors_wanted() {
    if (!diagnostics_wanted()) return false;
    // Known is tested first because two unknown identities compare equal.
    return !screen_terminal.known || !(identity_of(STDERR_FILENO) == screen_terminal);
}

namespace {

void write_all(int fd, std::string_view out) {
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Any other error, EAGAIN included, drops the rest silently; the caller is not told.
        if (n <= 0) return;
        // A short write resumes where it stopped: 60 of 100 bytes taken leaves 40 from offset 60.
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_diagnostic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\a') out += c;
    // Filtering first lets the text go out in one write where the descriptor takes it whole.
    write_all(STDERR_FILENO, out);
}

void write_standard_output(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

}  // namespace dos
