// Department directories. The door appends the display file names to the location
// (closing backslash added), so the directory is the location itself, mapped as the
// door maps it.
#include "setup/department_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "setup/config_reader.h"
#include "setup/dos_names.h"

namespace setup {

namespace {

// A symbolic link to a directory counts, since stat follows links. A path that cannot be examined
// counts as no directory.
bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: every missing directory on the way.
bool make_directories(const std::string& path, std::string& error) {
    // Each i that stands on a slash, or just past the end, closes one prefix to make. "/a/b" gives
    // "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 keeps a leading slash from yielding an
    // empty prefix.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (is_directory(part)) continue;
        // EEXIST is let through so that a directory made by another process between the check and
        // this call does not stop the walk.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Each line, the last one included, ends in CR LF, the DOS line ending.
std::string dos_text(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

}  // namespace

std::vector<DepartmentDir> missing_department_dirs(const SetupLines& answers,
                                                   std::vector<std::string>& notes) {
    std::vector<DepartmentDir> missing;
    // The entry numbers follow the order in which collect_answers adds its lines: entry 10 holds
    // the number n of address lines, the n lines and the cards come next, and entry 12 + n holds
    // the department count. From 13 + n on, names and locations alternate. With 3 address lines
    // the count is entry 15 and the first department is entries 16 and 17.
    const int n = count_of(setup_entry(answers, 10));
    const int d = count_of(setup_entry(answers, 12 + n));
    for (int j = 0; j < d; ++j) {
        DepartmentDir dir;
        dir.number = j + 1;
        dir.name = setup_entry(answers, 13 + n + 2 * j);
        dir.location = door_location(setup_entry(answers, 14 + n + 2 * j));
        // A location of nothing but blanks is passed over without a note.
        if (dir.location.find_first_not_of(' ') == std::string::npos) continue;
        std::string error;
        if (!host_path_of(dir.location, dir.path, error)) {
            notes.push_back("Department " + std::to_string(dir.number) + ": " + dir.location +
                            " cannot be checked: " + error + ".");
            continue;
        }
        while (dir.path.size() > 1 && dir.path.back() == '/') dir.path.pop_back();
        struct stat st;
        // A failed stat, whatever its cause, puts the department on the list. A path that exists
        // never gets there: a directory needs nothing, and anything else gets a note.
        if (::stat(dir.path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                notes.push_back("Department " + std::to_string(dir.number) + ": " + dir.path +
                                " is not a directory.");
            continue;
        }
        missing.push_back(dir);
    }
    return missing;
}

std::string skeleton_text(std::string_view file, std::string_view department_name) {
    // An empty name still gives a readable heading, such as "Prices of this department".
    const std::string dept(department_name.empty() ? "this department" : department_name);
    const std::string name(file);
    if (name == "dept.scr")
        return dos_text({
            dept,
            "",
            "(dept.scr: the store shows this screen when a caller enters the department.",
            " Replace these lines with its welcome screen. A copy named dept.scrG, with",
            " ANSI colour codes, is shown instead to callers who have colour.)",
        });
    if (name == "describ.lst")
        return dos_text({
            "Products of " + dept,
            "",
            "(describ.lst: the product descriptions, shown at main-menu item 1 and copied",
            " into the order form of the product list download. Describe each product here:",
            " its code, its name and what the caller should know about it.)",
        });
    if (name == "prices.lst")
        return dos_text({
            "Prices of " + dept,
            "",
            "(prices.lst: the price list, shown at main-menu item 2 and packed into the",
            " product list download. Put one product per line: its code, name and price.)",
        });
    // Any name not matched above gets the howto.lst text, so a new entry in skeleton_files needs
    // its own branch before this point.
    return dos_text({
        "How to order from " + dept,
        "",
        "(howto.lst: shown at main-menu item 4. Say how callers can pay, where a mail-in",
        " order form goes, and how and when orders are shipped.)",
    });
}

// Stops at the first failure and leaves in place what was already made. A later call can finish
// the work, because files that exist are skipped.
bool create_department_dir(const DepartmentDir& dir, std::string& report) {
    if (!make_directories(dir.path, report)) return false;
    std::string made;
    for (const char* file : skeleton_files) {
        const std::string path = dir.path + "/" + file;
        // Never over a file that is there already.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            report = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        const std::string text = skeleton_text(file, dir.name);
        // A short write counts as a failure too, so a cut-off file is not reported as created.
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(fd);
        if (!ok) {
            report = "cannot write " + path + ": " + std::strerror(err);
            return false;
        }
        // Lists just the files made by this call, as in " with dept.scr, prices.lst". It stays
        // empty when all of them were there already.
        made += made.empty() ? " with " : ", ";
        made += file;
    }
    report = "created " + dir.path + made;
    return true;
}

}  // namespace setup
