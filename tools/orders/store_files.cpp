// Finding the order files of a store.
#include "tools/orders/store_files.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>

#include "setup/config_reader.h"
#include "setup/dos_names.h"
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
    InputFile in;
    std::string bytes;
    if (!in.open(config_path) || !in.read_all(bytes, kMaxConfigBytes)) {
        error = in.error();
        return false;
    }
    setup::ExistingConfig config;
    if (setup::parse_existing_config(bytes, config_path, config, error) != setup::ReadResult::read)
        return false;
    for (int j = 0; j < config.department_count; ++j) {
        DepartmentFiles d;
        d.number = j + 1;
        d.name = config.text(config.department_name_line(j));
        std::string location = config.text(config.department_location_line(j));
        if (!location.empty() && location.back() != '\\' && location.back() != '/')
            location += '\\';
        std::string why;
        if (!setup::host_path_of(location + "ccorder.dat", d.live, why) ||
            !setup::host_path_of(location + "ccorder.done", d.done, why)) {
            error = config_path + ": department " + std::to_string(d.number) + " (" + location +
                    "): " + why;
            return false;
        }
        d.side = side_files_in(directory_of(d.live));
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
