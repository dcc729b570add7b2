// The configuration file the door reads, written from the dialogue's answers. The door's
// reader wants, after the address questions, an order note, the utility directory, three
// remit-to lines and the card line before the department count; the dialogue asks for
// none of those except the card letters, so they are derived here (see
// docs/config-file.md).
#include "setup/config_writer.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace setup {

SetupLines setup_lines;

namespace {

constexpr std::size_t max_line = 255;

// The count lines are written as two digits; the door reads only their digits.
int count_of(const std::string& line) {
    int n = 0;
    for (char c : line)
        if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
    return n;
}

const std::string& entry(const SetupLines& answers, int i) {
    static const std::string empty;
    return i >= 1 && i <= answers.line_index ? answers.lines[i] : empty;
}

}  // namespace

void clear_setup_lines(SetupLines& answers) {
    for (auto& line : answers.lines) line.clear();
    answers.line_index = 0;
}

bool add_setup_line(SetupLines& answers, std::string_view text) {
    if (answers.line_index >= SetupLines::capacity) return false;
    answers.lines[++answers.line_index] = std::string(text.substr(0, max_line));
    return true;
}

std::vector<std::string> config_file_lines(const SetupLines& answers,
                                           std::string_view utility_dir) {
    // Answer numbers: 1 file name, 2 driver, 3 BBS name, 4-5 sysop, 6 reserved,
    // 7-9 headings, 10 address count n, 11..10+n addresses, 11+n cards,
    // 12+n department count d, then d name/location pairs.
    std::vector<std::string> out;
    for (int i = 2; i <= 10; ++i) out.push_back(entry(answers, i));
    const int n = count_of(entry(answers, 10));
    for (int i = 0; i < n; ++i) out.push_back(entry(answers, 11 + i));
    if (n == 0) out.push_back("");            // the door reads one question line even for none
    out.push_back("NUL");                     // order note: none
    out.push_back(std::string(utility_dir));  // where PKZIP.exe and DSZ.com live
    out.push_back(entry(answers, 3));         // remit to: the BBS name,
    out.push_back(entry(answers, 8));         // the heading's name-and-town line
    out.push_back(entry(answers, 9));         // and its phone line
    out.push_back(entry(answers, 11 + n));    // card letters (or NUL: none)
    const int count_index = 12 + n;
    out.push_back(entry(answers, count_index));
    const int d = count_of(entry(answers, count_index));
    for (int j = 0; j < 2 * d; ++j) out.push_back(entry(answers, count_index + 1 + j));
    return out;
}

bool host_path_of(std::string_view dos_name, std::string& path, std::string& error) {
    path.clear();
    std::string_view rest = dos_name;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        const std::string var = std::string("DOOR_DRIVE_") + drive;
        const char* root = std::getenv(var.c_str());
        if (root == nullptr || *root == '\0') {
            error = std::string("drive ") + drive + ": is not mapped (set " + var + ")";
            return false;
        }
        path = root;
        rest.remove_prefix(2);
        if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') path += '/';
    }
    for (char c : rest) path += c == '\\' ? '/' : c;
    if (path.empty()) {
        error = "no file name given";
        return false;
    }
    return true;
}

bool write_config_file(std::string_view dos_name, const std::vector<std::string>& lines,
                       std::string& error) {
    std::string path;
    if (!host_path_of(dos_name, path, error)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (const auto& line : lines) {
        ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
        ok = ok && std::fwrite("\r\n", 1, 2, f) == 2;
    }
    const int saved = errno;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(saved ? saved : errno);
        return false;
    }
    return true;
}

}  // namespace setup
