/*
 * Turns a DOS file name into a host path one component at a time. resolve_dos_path() picks the
 * starting directory from the drive letter or a leading separator, then appends each component,
 * asking the disk for its real spelling while the path so far exists. A name that matches nothing
 * is not an error, so a file about to be created resolves too. The two functions at the end take
 * host paths, where only '/' separates.
 */
#include "tools/common/dos_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace tools {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case, or name itself.
std::string match_case(const std::string& dir, const std::string& name) {
    if (name == "." || name == "..") return name;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return name;
    std::string found = name;
    while (dirent* e = readdir(d)) {
        // If several names differ just in case, the first one readdir returns wins.
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

}  // namespace

bool resolve_dos_path(std::string_view dos_name, std::string& host, std::string& error) {
    host.clear();
    std::string_view rest = dos_name;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        const std::string var = std::string("DOOR_DRIVE_") + drive;
        const char* root = std::getenv(var.c_str());
        if (root == nullptr || *root == '\0') {
            error = std::string("drive ") + drive + ": is not mapped (" + var + " is not set)";
            return false;
        }
        host = root;
        // The separator after the colon is dropped with the other empty parts, so C:X and C:\X
        // both start at the mapped directory.
        rest.remove_prefix(2);
    } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
        host.assign(1, '/');
    }
    const auto parts = components(rest);
    if (parts.empty() && host.empty()) {
        error = "no file name given";
        return false;
    }
    // Cleared at the first missing component, since nothing can exist below it. With C: mapped to
    // /srv/c, which holds only Data, C:\DATA\NEW\A.TXT becomes /srv/c/Data/NEW/A.TXT, and A.TXT is
    // not looked up.
    bool still_on_disk = true;
    for (const auto& part : parts) {
        std::string name = part;
        if (still_on_disk) {
            std::string exact =
                host.empty() ? part : (host.back() == '/' ? host : host + "/") + part;
            if (!exists(exact)) name = match_case(host, part);
        }
        host = host.empty() ? name : (host.back() == '/' ? host : host + "/") + name;
        still_on_disk = still_on_disk && exists(host);
    }
    return true;
}

std::string bare_name(std::string_view host_path) {
    const auto slash = host_path.rfind('/');
    return std::string(slash == std::string_view::npos ? host_path : host_path.substr(slash + 1));
}

std::string directory_of(std::string_view host_path) {
    const auto slash = host_path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // In /a nothing stands before the slash, yet the directory is the root.
    if (slash == 0) return "/";
    return std::string(host_path.substr(0, slash));
}

}  // namespace tools
