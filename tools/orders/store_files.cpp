// Finding the order files of a store.
#include "tools/orders/store_files.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/dos/paths.h"
#include "store/store_config.h"
#include "tools/orders/input_file.h"

namespace orders {
namespace {

constexpr std::size_t kMaxConfigBytes = 1 << 20;  // a store file is a few KB

bool equal_no_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// ccorder.n<digits>, in any case, as the door names a node's side file.
int side_file_node(const std::string& name) {
    const std::string stem = "ccorder.n";
    if (name.size() <= stem.size() || !equal_no_case(name.substr(0, stem.size()), stem)) return 0;
    int node = 0;
    for (std::size_t i = stem.size(); i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || node > 100000) return 0;
        node = node * 10 + (name[i] - '0');
    }
    return node;
}

// The configuration's lines as the door's text files give them: CR, LF or CR LF end a
// line, a Ctrl-Z ends the text, a line keeps its first 255 characters, and lines past
// the end read as empty.
struct ConfigLines {
    std::string_view bytes;
    std::size_t pos = 0;
};

Str255 next_config_line(void* context) {
    auto& c = *static_cast<ConfigLines*>(context);
    Str255 line;
    while (c.pos < c.bytes.size() && c.bytes[c.pos] != 26) {
        const char ch = c.bytes[c.pos++];
        if (ch == '\n') break;
        if (ch == '\r') {
            if (c.pos < c.bytes.size() && c.bytes[c.pos] == '\n') ++c.pos;
            break;
        }
        line.push_back(ch);
    }
    return line;
}

// A DOS name of the configuration (or a path here) as the door maps it; false with why.
bool host_path(const std::string& dos_name, std::string& path, std::string& why) {
    dos::HostPath hp = dos::map_dos_path(dos_name);
    if (hp.error != 0 || hp.device != dos::DeviceKind::none) {
        why = dos_name + ": " + (hp.error == 3 ? "path not found" : "not a file");
        return false;
    }
    path = hp.path;
    return true;
}

std::vector<SideFile> side_files_in(const std::string& dir) {
    std::vector<SideFile> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        int node = side_file_node(name);
        if (node > 0) found.push_back({node, dir + "/" + name});
    }
    ::closedir(d);
    std::sort(found.begin(), found.end(),
              [](const SideFile& a, const SideFile& b) { return a.node < b.node; });
    return found;
}

}  // namespace

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool store_departments(const std::string& config_path, std::vector<DepartmentFiles>& out,
                       std::string& error) {
    out.clear();
    std::string path;
    if (!host_path(config_path, path, error)) return false;
    InputFile in;
    std::string bytes;
    if (!in.open(path) || !in.read_all(bytes, kMaxConfigBytes)) {
        error = in.error();
        return false;
    }
    // The door's own reader of the file, line by line.
    ConfigLines lines{bytes};
    Str255 refused = parse_store_config(next_config_line, &lines, config_path);
    if (!refused.empty()) {
        error = std::string(refused.view());
        return false;
    }
    for (int j = 1; j <= store_config.department_count; ++j) {
        const Department& dept = department(j);
        DepartmentFiles d;
        d.number = j;
        d.name = std::string(dept.name.view());
        const std::string location(dept.location.view());  // ends with a backslash
        // A department whose directory is not there (yet) has no orders: its files
        // stay empty names.
        dos::HostPath live = dos::map_dos_path(location + "ccorder.dat");
        dos::HostPath done = dos::map_dos_path(location + "ccorder.done");
        if (live.device != dos::DeviceKind::none || done.device != dos::DeviceKind::none) {
            error = config_path + ": department " + std::to_string(j) + ": " + location +
                    " names a device";
            return false;
        }
        d.live = live.path;
        d.done = done.path;
        if (!d.live.empty()) d.side = side_files_in(directory_of(d.live));
        out.push_back(std::move(d));
    }
    return true;
}

std::vector<DepartmentFiles> named_files(const std::vector<std::string>& paths) {
    std::vector<DepartmentFiles> out;
    for (const std::string& p : paths) {
        DepartmentFiles d;
        d.number = static_cast<int>(out.size()) + 1;
        d.name = p;
        d.live = p;
        d.done = directory_of(p) + "/ccorder.done";
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace orders
