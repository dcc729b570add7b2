// Bounded reads of regular files for the order tool.
#include "tools/orders/input_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orders {

InputFile::~InputFile() {
    // Standard input is not ours to close. For an opened file, this close also lets go of the
    // locks lock_shared took.
    if (own_ && fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path) {
    path_ = path;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        missing_ = errno == ENOENT;
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    // Set before the file type is checked, so the destructor closes a refused file too. Until then
    // error_ keeps next_line and read_all from reading it.
    own_ = true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = path + ": not a regular file";
        return false;
    }
    // A regular file's reads never wait; the flag goes so that none reports EAGAIN.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool InputFile::lock_shared(int wait_millis) {
    constexpr int kRetryMillis = 10;
    // One allowance for both locks: with wait_millis 1000, a flock won after 400 leaves 600 for
    // the second lock. With 0 each lock is tried once.
    int waited = 0;
    while (::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= wait_millis) {
            error_ = path_ + ": held by another program";
            return false;
        }
        ::usleep(kRetryMillis * 1000);
        waited += kRetryMillis;
    }
    // Zeroed start and length cover the whole file however far it grows, and an OFD lock requires
    // the zero l_pid.
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || waited >= wait_millis) {
            error_ = path_ + ": held by another program";
            return false;
        }
        ::usleep(kRetryMillis * 1000);
        waited += kRetryMillis;
    }
    return true;
}

void InputFile::use_stdin() {
    path_ = "standard input";
    fd_ = STDIN_FILENO;
    own_ = false;
}

bool InputFile::fill() {
    // Dropping the bytes already handed out keeps the buffer small, but shifts every offset a
    // caller holds into it.
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            at_end_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
}

bool InputFile::next_line(std::string& line) {
    line.clear();
    if (fd_ < 0 || !error_.empty()) return false;
    std::size_t searched = pos_;
    for (;;) {
        std::size_t lf = buffer_.find('\n', searched);
        // The 2 leaves room for CR LF. A line found but too long falls through to the size test
        // below, which is then sure to fail it.
        if (lf != std::string::npos && lf - pos_ + 1 <= kMaxLine + 2) {
            line.assign(buffer_, pos_, lf - pos_ + 1);
            pos_ = lf + 1;
            ++line_number_;
            return true;
        }
        if (buffer_.size() - pos_ > kMaxLine + 2) {
            error_ = path_ + ": line " + std::to_string(line_number_ + 1) + " is longer than " +
                     std::to_string(kMaxLine) + " bytes";
            return false;
        }
        searched = buffer_.size();
        const std::size_t consumed = pos_;
        // at_end_ saves reading again past the end. Bytes left over then are a last line without a
        // line end, returned once; the next call finds none and gives false.
        if (at_end_ || !fill()) {
            if (!error_.empty()) return false;
            if (buffer_.size() == pos_) return false;
            line.assign(buffer_, pos_, std::string::npos);
            pos_ = buffer_.size();
            ++line_number_;
            return true;
        }
        // Keeps the search from rescanning: with pos_ 10 and 30 bytes buffered, searched is 30,
        // fill() drops 10, and 20 is the first new byte.
        searched -= consumed;  // fill() moved the unread bytes to the front
    }
}

// Reads the descriptor directly and ignores buffer_, so it is not to be mixed with next_line on
// one file.
bool InputFile::read_all(std::string& bytes, std::size_t max_bytes) {
    bytes.clear();
    if (fd_ < 0 || !error_.empty()) return false;
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = path_ + ": " + std::strerror(errno);
            return false;
        }
        // Tested before appending, so bytes never outgrows max_bytes; exactly max_bytes is
        // accepted. After a failure bytes holds only the part read so far.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            error_ = path_ + ": larger than " + std::to_string(max_bytes) + " bytes";
            return false;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace orders
