// DOS names to host paths: drives, separators, case-insensitive components, devices.
#include "platform/dos/paths.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace dos {
namespace {

// DOS error codes that travel in HostPath::error, where 0 means the name was mapped.
constexpr std::uint16_t err_file_not_found = 2;
constexpr std::uint16_t err_path_not_found = 3;
constexpr std::uint16_t err_name_too_long = 206;  // longer than the system takes

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Folds ASCII letters only, whatever the locale; bytes of accented or UTF-8 characters must match
// exactly.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool equal_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Runs of separators count as one, and leading or trailing ones vanish: `\DIR\\FILE\` gives DIR
// and FILE. The parts are views into the caller's text, so they must not outlive it.
std::vector<std::string_view> split_components(std::string_view rest) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !is_separator(rest[i])) ++i;
        if (i > start) parts.push_back(rest.substr(start, i - start));
    }
    return parts;
}

// An empty dir stands for the current directory and leaves the name relative; a dir that ends in a
// slash, such as "/", gets no second one.
std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string r = dir;
    if (r.back() != '/') r += '/';
    r.append(name);
    return r;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat, so a link whose target is missing still counts as present under its exact name.
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    // Here stat follows links, so a link to a directory can be walked through.
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of dir whose name equals name without regard to case; the smallest such
// name when several differ only in case, so the choice never depends on disk order.
bool find_no_case(const std::string& dir, std::string_view name, std::string& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    // A directory that cannot be read gives the same answer as one without a match.
    if (!d) return false;
    bool any = false;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry(e->d_name);
        if (!equal_no_case(entry, name)) continue;
        // With Order.frm and ORDER.frm on the disk, ORDER.frm wins, as 'R' sorts before 'r'.
        if (!any || entry < found) found = std::string(entry);
        any = true;
    }
    ::closedir(d);
    return any;
}

// NUL, PRN and LPTn, with or without an extension, as DOS recognises them.
DeviceKind device_of(std::string_view component, int& printer_number) {
    std::string_view base = component.substr(0, component.find('.'));
    if (equal_no_case(base, "NUL")) return DeviceKind::null_device;
    if (equal_no_case(base, "PRN")) {
        printer_number = 1;
        return DeviceKind::printer;
    }
    // LPT0 and LPT10 are ordinary file names.
    if (base.size() == 4 && equal_no_case(base.substr(0, 3), "LPT") && base[3] >= '1' &&
        base[3] <= '9') {
        printer_number = base[3] - '0';
        return DeviceKind::printer;
    }
    return DeviceKind::none;
}

HostPath device_path(DeviceKind kind, int printer_number) {
    HostPath r;
    r.device = kind;
    if (kind == DeviceKind::null_device) {
        r.path = "/dev/null";
        return r;
    }
    std::string var = "DOOR_LPT" + std::to_string(printer_number);
    const char* value = std::getenv(var.c_str());
    // An unset or empty variable means no printer: error 2, with device still set to printer. A
    // value that is set is used as a host path as it stands, without mapping.
    if (!value || !*value) {
        r.error = err_file_not_found;
        return r;
    }
    r.path = value;
    return r;
}

HostPath failure(std::uint16_t code) {
    HostPath r;
    r.error = code;
    return r;
}

}  // namespace

// Success does not mean that the file exists: a last component that matches nothing is returned as
// given, so that it can be created. An empty base means relative to the current directory.
HostPath map_dos_path(std::string_view dos_path) {
    if (dos_path.empty()) return failure(err_path_not_found);
    // A name longer than the system takes is refused, never cut to fit.
    if (dos_path.size() >= PATH_MAX) return failure(err_name_too_long);
    std::string base;
    std::string_view rest = dos_path;
    // `C:FILE` and `C:\FILE` map alike, both under the drive's root, because splitting drops the
    // separator; there is no current directory per drive.
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        std::string var = std::string("DOOR_DRIVE_") + ascii_upper(rest[0]);
        const char* root = std::getenv(var.c_str());
        if (!root || !*root) return failure(err_path_not_found);
        base = root;
        rest.remove_prefix(2);
    } else if (is_separator(rest[0])) {
        base = "/";
    }
    std::vector<std::string_view> parts = split_components(rest);
    HostPath r;
    // Most names are given in the case they have on the disk: one look at the whole path
    // settles them (every component before the last is then a directory), and only a
    // name that is not there as given is searched for component by component.
    if (!parts.empty()) {
        int printer_number = 0;
        // Device names skip the quick look, or a real file called PRN.TXT would be returned in
        // place of the printer.
        if (device_of(parts.back(), printer_number) == DeviceKind::none) {
            std::string whole = base;
            for (std::string_view part : parts) whole = join(whole, part);
            struct stat st;
            if (::lstat(whole.c_str(), &st) == 0) {
                r.path = whole;
                // For a link, lstat describes the link and not its target, so seen stays unset and
                // the caller must look for itself.
                r.looked = !S_ISLNK(st.st_mode);
                if (r.looked) r.seen = st;
                return r;
            }
        }
    }
    std::string current = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        std::string exact = join(current, part);
        bool last = i + 1 == parts.size();
        // A device is found in any directory that exists (DIR\NUL tests for DIR).
        int printer_number = 0;
        // Only the last component can be a device, and it is reached only after each component
        // before it has passed the directory test below.
        DeviceKind kind = last ? device_of(part, printer_number) : DeviceKind::none;
        if (kind != DeviceKind::none) return device_path(kind, printer_number);
        // The exact spelling goes first, so a case-insensitive twin never displaces a file named
        // precisely.
        if (part == "." || part == ".." || exists(exact)) {
            current = exact;
        } else {
            std::string found;
            if (find_no_case(current, part, found)) {
                current = join(current, found);
            } else if (last) {
                current = exact;  // a new file keeps the case it was given
            } else {
                // An overlong path also fails to be found, so its length decides between 206 and
                // 3.
                return failure(exact.size() >= PATH_MAX ? err_name_too_long : err_path_not_found);
            }
        }
        if (!last && !is_directory(current)) return failure(err_path_not_found);
    }
    if (current.empty()) current.assign(1, '.');  // not = ".": GCC 12 -O3 warns falsely
    // Checked again because the drive's root may have lengthened a name that was short enough at
    // entry.
    if (current.size() >= PATH_MAX) return failure(err_name_too_long);
    r.path = current;
    return r;
}

std::string host_to_dos_path(std::string_view host_path) {
    std::string path(host_path);
    char resolved[PATH_MAX];
    // Resolves links so that path and drive roots compare in the same form; a path that does not
    // resolve, such as a file not yet created, is compared as given.
    if (::realpath(path.c_str(), resolved)) path = resolved;
    std::size_t best_len = 0;
    char best_drive = 0;
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        std::string var = std::string("DOOR_DRIVE_") + drive;
        const char* root = std::getenv(var.c_str());
        if (!root || !*root) continue;
        char root_resolved[PATH_MAX];
        std::string r = ::realpath(root, root_resolved) ? root_resolved : root;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        // The character after the root must be a slash: /srv/door does not cover /srv/doors. A
        // root of "/" covers every absolute path.
        bool under = path == r || (path.size() > r.size() && path.compare(0, r.size(), r) == 0 &&
                                   (path[r.size()] == '/' || r == "/"));
        // The strict comparison leaves a tie with the earlier letter: if C and D name the same
        // directory, C is used.
        if (under && (best_drive == 0 || r.size() > best_len)) {
            best_len = r.size();
            best_drive = drive;
        }
    }
    if (!best_drive) return path;
    // A root of length 1 is the slash itself, already cut off by substr(1). A longer root leaves a
    // leading slash in the tail, which the loop drops because dos already ends in a backslash:
    // /srv/door/data/a.txt under C=/srv/door becomes C:\data\a.txt.
    std::string tail = best_len == 1 ? path.substr(1) : path.substr(best_len);
    std::string dos = std::string(1, best_drive) + ":\\";
    for (char c : tail) {
        if (c == '/') {
            if (dos.back() != '\\') dos += '\\';
        } else {
            dos += c;
        }
    }
    return dos;
}

bool dos_name_matches(std::string_view pattern, std::string_view name) {
    // As a plain pattern it would demand a dot and miss a name like README.
    if (pattern == "*.*") return true;
    // Iterative glob with one back-track point for the last `*`.
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; star and mark record where to resume if that
            // fails.
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and retries from there. With *.FRM and
            // a.b.frm, the first dot matches but b is not F, so the star grows until it covers
            // "a.b".
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Whatever is left of the pattern needs a character, so `A?` does not match A.
    return p == pattern.size();
}

std::string absolute_host_path(std::string_view dos_path) {
    HostPath hp = map_dos_path(dos_path);
    // A device has no file to hand to another program, so it gives "" just as a failed mapping
    // does.
    if (hp.error != 0 || hp.device != DeviceKind::none) return "";
    if (!hp.path.empty() && hp.path[0] == '/') return hp.path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return hp.path;
    std::string base(cwd);
    std::string rel = hp.path;
    while (rel.starts_with("./")) rel.erase(0, 2);
    // At the root the directory already ends in the slash, and adding another would give "//".
    return base == "/" ? "/" + rel : base + "/" + rel;
}

}  // namespace dos
