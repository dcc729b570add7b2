// DOS names to paths here, by the door's rules: drives from DOOR_DRIVE_X, both
// separators, and components matched without regard to case when the exact one is absent.
#include "setup/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace setup {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The casts matter: toupper is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool same_name_any_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// lstat looks at the name itself, so a link whose target is gone still counts as present and is
// not replaced by a match in another case.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of dir that equals name in any case (the smallest when several do, so the
// choice does not depend on the order on disk).
bool find_any_case(const std::string& dir, std::string_view name, std::string& found) {
    // An empty dir is the start of a relative name and stands for the current directory. A
    // directory that cannot be opened simply has no match.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view entry(e->d_name);
        if (!same_name_any_case(entry, name)) continue;
        // Copied into a string because the next readdir may overwrite the entry. By byte order
        // "DEPT" wins over "Dept".
        if (!any || entry < found) found = std::string(entry);
        any = true;
    }
    ::closedir(d);
    return any;
}

// An empty dir adds no slash, which would turn a relative name into one from the root.
std::string joined(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out = dir;
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

// With DOOR_DRIVE_D set to /srv/d, "D:\DEPT" becomes /srv/d/DEPT, or /srv/d/dept when just that
// one exists. On failure path is left empty.
bool host_path_of(std::string_view dos_name, std::string& path, std::string& error) {
    path.clear();
    std::string_view rest = dos_name;
    std::string current;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        const std::string var = std::string("DOOR_DRIVE_") + drive;
        const char* root = std::getenv(var.c_str());
        if (root == nullptr || *root == '\0') {
            error = std::string("drive ") + drive + ": is not mapped (set " + var + ")";
            return false;
        }
        current = root;
        // The separator after the colon makes no difference: "D:DEPT" and "D:\DEPT" both start at
        // the mapped directory.
        rest.remove_prefix(2);
    } else if (!rest.empty() && is_separator(rest[0])) {
        current = "/";
    }
    // The parts are views into dos_name, and a run of separators counts as one.
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i < rest.size();) {
        while (i < rest.size() && is_separator(rest[i])) ++i;
        const std::size_t start = i;
        while (i < rest.size() && !is_separator(rest[i])) ++i;
        if (i > start) parts.push_back(rest.substr(start, i - start));
    }
    // A bare drive or a bare separator is a valid name for its root, so this rejects just the
    // empty name.
    if (parts.empty() && current.empty()) {
        error = "no file name given";
        return false;
    }
    // Goes left to right because each component is searched for in the directory the earlier ones
    // resolved to.
    for (const std::string_view part : parts) {
        std::string exact = joined(current, part);
        std::string found;
        if (part == "." || part == ".." || exists(exact) || !find_any_case(current, part, found))
            current = std::move(exact);
        else
            current = joined(current, found);
    }
    path = current;
    return true;
}

std::string door_location(std::string_view location) {
    constexpr std::size_t dos_location_width = 40;
    // The 40 characters include the drive letter and colon. A path such as /srv/store/dept is not
    // in DOS form and keeps its full length.
    const bool dos_form = location.size() >= 2 && location[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(location[0]));
    return std::string(dos_form ? location.substr(0, dos_location_width) : location);
}

}  // namespace setup
