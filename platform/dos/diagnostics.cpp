// The sysop's diagnostics on standard error.
#include "platform/dos/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/line_names.h"

namespace dos {

bool diagnostics_wanted() {
    return fcntl(STDERR_FILENO, F_GETFD) >= 0 && !fd_is_caller_line(STDERR_FILENO);
}

namespace {

void write_all(int fd, std::string_view out) {
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_diagnostic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\a') out += c;
    write_all(STDERR_FILENO, out);
}

void write_standard_output(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

}  // namespace dos
