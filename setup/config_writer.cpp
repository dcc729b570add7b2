// The configuration file the door reads, written from the dialogue's answers. The door's
// reader wants, after the address questions, an order note, the utility directory, three
// remit-to lines and the card line before the department count; the dialogue asks for
// none of those except the card letters, so for a new store they are derived here, and
// for an existing one they are kept (see docs/config-file.md).
#include "setup/config_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "setup/dos_names.h"

namespace setup {

SetupLines setup_lines;

namespace {

constexpr std::size_t max_line = 255;
constexpr const char* driver_names[] = {"Interrupt", "Bios", "Hardware"};

// Builds the file's bytes line by line; a line of the old file goes in as it was.
class FileBuilder {
  public:
    void line(std::string_view text) {
        end_open_line();
        out_.append(text);
        out_ += "\r\n";
    }
    // A line the door read past the end of the old file has no bytes: it gets its line end.
    void original(const FileLine& l) {
        if (l.raw.empty()) return line(l.text);
        end_open_line();
        out_ += l.raw;
        open_ = l.raw.back() != '\n' && l.raw.back() != '\r';
    }
    void answer(std::string_view text, const FileLine& l, bool same_meaning) {
        if (same_meaning)
            original(l);
        else
            line(text);
    }
    // What followed the last line the door reads, as it was (a Ctrl-Z, notes).
    void tail(std::string_view bytes) { out_.append(bytes); }
    std::string take() { return std::move(out_); }

  private:
    // The old file's last line may have had no line end; a line after it needs one.
    void end_open_line() {
        if (open_) out_ += "\r\n";
        open_ = false;
    }
    std::string out_;
    bool open_ = false;
};

std::string error_text(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// The file the name stands for; a symbolic link is replaced by what it points to, so
// the rename keeps the link.
std::string target_of(const std::string& path) {
    struct stat st;
    char resolved[PATH_MAX];
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void clear_setup_lines(SetupLines& answers) {
    for (auto& line : answers.lines) line.clear();
    answers.line_index = 0;
}

bool add_setup_line(SetupLines& answers, std::string_view text, std::size_t limit) {
    if (answers.line_index >= SetupLines::capacity) return false;
    answers.lines[++answers.line_index] = std::string(text.substr(0, limit ? limit : max_line));
    return true;
}

const std::string& setup_entry(const SetupLines& answers, int i) {
    static const std::string empty;
    return i >= 1 && i <= answers.line_index ? answers.lines[i] : empty;
}

const char* driver_name(int choice) {
    return driver_names[std::clamp(choice, 1, 3) - 1];
}

int driver_choice_of(std::string_view line) {
    const char first = line.empty() ? ' ' : static_cast<char>(std::toupper(line[0]));
    return first == 'I' ? 1 : first == 'H' ? 3 : 2;
}

std::string card_answer(std::string_view typed) {
    std::string out(typed.substr(0, 40));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out == "N" ? "NUL" : out;
}

std::vector<std::string> config_file_lines(const SetupLines& answers,
                                           std::string_view utility_dir) {
    // Answer numbers: 1 file name, 2 driver, 3 BBS name, 4-5 sysop, 6 reserved,
    // 7-9 headings, 10 address count n, 11..10+n addresses, 11+n cards,
    // 12+n department count d, then d name/location pairs.
    auto entry = [&](int i) { return setup_entry(answers, i); };
    std::vector<std::string> out;
    for (int i = 2; i <= 10; ++i) out.push_back(entry(i));
    const int n = count_of(entry(10));
    for (int i = 0; i < n; ++i) out.push_back(entry(11 + i));
    if (n == 0) out.push_back("");            // the door reads one question line even for none
    out.push_back("NUL");                     // order note: none
    out.push_back(std::string(utility_dir));  // where PKZIP.exe and DSZ.com live
    out.push_back(entry(3));                  // remit to: the BBS name,
    out.push_back(entry(8));                  // the heading's name-and-town line
    out.push_back(entry(9));                  // and its phone line
    out.push_back(entry(11 + n));             // card letters (or NUL: none)
    const int count_index = 12 + n;
    out.push_back(entry(count_index));
    const int d = count_of(entry(count_index));
    for (int j = 0; j < 2 * d; ++j) out.push_back(entry(count_index + 1 + j));
    return out;
}

std::string config_file_bytes(const SetupLines& answers, std::string_view utility_dir,
                              const ExistingConfig& old) {
    FileBuilder file;
    if (!old.present) {
        for (const auto& line : config_file_lines(answers, utility_dir)) file.line(line);
        return file.take();
    }
    auto entry = [&](int i) -> const std::string& { return setup_entry(answers, i); };
    auto keep_if_same = [&](int answer, int line) {
        file.answer(entry(answer), old.lines[line], entry(answer) == old.text(line));
    };
    file.answer(entry(2), old.lines[0], entry(2) == driver_name(driver_choice_of(old.text(0))));
    for (int i = 3; i <= 5; ++i) keep_if_same(i, i - 2);
    file.original(old.lines[4]);  // reserved: never asked
    for (int i = 7; i <= 9; ++i) keep_if_same(i, i - 2);
    const int n = count_of(entry(10));
    file.answer(entry(10), old.lines[8], n == old.address_count);
    const int old_questions = std::max(old.address_count, 1);
    for (int k = 0; k < n; ++k) {
        if (k < old_questions)
            keep_if_same(11 + k, old.address_line(k));
        else
            file.line(entry(11 + k));
    }
    file.original(old.lines[old.order_note_line()]);
    file.original(old.lines[old.utility_dir_line()]);
    for (int i = 0; i < 3; ++i) file.original(old.lines[old.remit_to_line(i)]);
    const int cards = 11 + n;
    file.answer(entry(cards), old.lines[old.card_line()],
                entry(cards) == card_answer(old.text(old.card_line())));
    const int count_index = 12 + n;
    const int d = count_of(entry(count_index));
    file.answer(entry(count_index), old.lines[old.department_count_line()],
                d == old.department_count);
    for (int j = 0; j < d; ++j) {
        const int name = count_index + 1 + 2 * j;
        if (j < old.department_count) {
            keep_if_same(name, old.department_name_line(j));
            keep_if_same(name + 1, old.department_location_line(j));
        } else {
            file.line(entry(name));
            file.line(entry(name + 1));
        }
    }
    file.tail(old.tail);
    return file.take();
}

bool write_config_file(std::string_view dos_name, std::string_view contents, std::string& error) {
    std::string named;
    if (!host_path_of(dos_name, named, error)) return false;
    const std::string path = target_of(named);
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = error_text("cannot create", named, errno);
        return false;
    }
    // The new file takes the old one's permissions; a new store gets the usual ones.
    struct stat old_st;
    mode_t mode = 0;
    if (::stat(path.c_str(), &old_st) == 0) {
        mode = old_st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, contents) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = error_text("cannot write", named, err);
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

}  // namespace setup
