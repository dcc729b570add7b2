// Reading an existing store file by the door's rules: a line ends at CR, LF or CR LF, a
// Ctrl-Z ends the text, a line keeps its first 255 characters (the utility directory and
// the locations all of theirs), lines missing at the end read as empty, and the counts
// size the reading as they size the door's.
#include "setup/config_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "setup/dos_names.h"

namespace setup {

namespace {

constexpr char ctrl_z = 26;
constexpr std::size_t max_text = 255;
constexpr int max_address_questions = 6;
constexpr int max_departments = 26;
// Far more than the longest store file (about 60 lines of 255 characters and a tail).
constexpr std::size_t max_store_file_bytes = std::size_t{1} << 20;

// Splits the bytes into lines the way the door takes them, one at a time.
class LineSource {
  public:
    explicit LineSource(std::string_view bytes) : bytes_(bytes) {}
    FileLine next(bool whole = false) {
        FileLine line;
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != ctrl_z) {
            const char c = bytes_[pos_++];
            if (c == '\n') break;
            if (c == '\r') {
                if (pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
                break;
            }
            if (whole || line.text.size() < max_text) line.text.push_back(c);
        }
        line.raw.assign(bytes_.substr(start, pos_ - start));
        return line;
    }
    std::string_view rest() const { return bytes_.substr(pos_); }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

std::string door_refusal(std::string_view file_name, const std::string& what) {
    return "Store configuration file " + std::string(file_name) + ": " + what;
}

}  // namespace

const std::string& ExistingConfig::text(int line) const {
    static const std::string empty;
    return line >= 0 && line < static_cast<int>(lines.size()) ? lines[line].text : empty;
}

int count_of(std::string_view line) {
    int n = 0;
    for (const char c : line)
        if (c >= '0' && c <= '9' && n < 100000) n = n * 10 + (c - '0');
    return n;
}

ReadResult parse_existing_config(std::string_view bytes, std::string_view file_name,
                                 ExistingConfig& existing, std::string& message) {
    existing = ExistingConfig{};
    LineSource source(bytes);
    auto take = [&](bool whole = false) {
        existing.lines.push_back(source.next(whole));
        return existing.lines.back().text;
    };
    for (int i = 0; i < 8; ++i) take();  // driver .. third heading line
    existing.address_count = count_of(take());
    if (existing.address_count > max_address_questions) {
        message =
            door_refusal(file_name, "the number of address questions (" +
                                        std::to_string(existing.address_count) + ") is above 6");
        return ReadResult::refused;
    }
    const int questions = existing.address_count > 0 ? existing.address_count : 1;
    for (int i = 0; i < questions; ++i) take();
    take();                              // order note
    take(true);                          // utility directory
    for (int i = 0; i < 4; ++i) take();  // remit-to, cards
    existing.department_count = count_of(take());
    if (existing.department_count < 1 || existing.department_count > max_departments) {
        message = door_refusal(file_name, "the number of departments (" +
                                              std::to_string(existing.department_count) +
                                              ") is not 1 to 26");
        return ReadResult::refused;
    }
    for (int j = 0; j < existing.department_count; ++j) {
        take();      // name
        take(true);  // location
    }
    existing.tail.assign(source.rest());
    existing.present = true;
    return ReadResult::read;
}

ReadResult read_existing_config(std::string_view dos_name, ExistingConfig& existing,
                                std::string& message) {
    existing = ExistingConfig{};
    std::string path;
    if (!host_path_of(dos_name, path, message)) {
        message = "Can't open: " + std::string(dos_name) + " (" + message + ")";
        return ReadResult::refused;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return ReadResult::missing;
    const std::string cant_open = "Can't open: " + std::string(dos_name);
    // Never waits in the open (a FIFO with no writer) and reads only a regular file, and
    // no more of it than a store file can hold: /dev/zero would fill the memory.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        message = cant_open;
        return ReadResult::refused;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        message = S_ISDIR(st.st_mode) ? cant_open : cant_open + " (not a regular file)";
        return ReadResult::refused;
    }
    std::string bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            message = cant_open;
            return ReadResult::refused;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > max_store_file_bytes) {
            ::close(fd);
            message = cant_open + " (larger than a store file can be)";
            return ReadResult::refused;
        }
    }
    ::close(fd);
    return parse_existing_config(bytes, dos_name, existing, message);
}

}  // namespace setup
