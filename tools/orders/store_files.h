// Where a store's orders are: each department's ccorder.dat, the side files a node
// keeps when ccorder.dat was busy (ccorder.n<node>) and the filed orders
// (ccorder.done), found from the store's configuration file through the door's own
// reader of it and the door's mapping of DOS names (DOOR_DRIVE_X); or order files named
// one by one.
#pragma once

#include <string>
#include <vector>

namespace orders {

struct SideFile {
    int node = 0;
    std::string path;
};

struct DepartmentFiles {
    int number = 0;              // 1-based, as the store's menu numbers it
    std::string name;            // the department's name, or the file's name when named directly
    std::string live;            // ccorder.dat (or the file named)
    std::vector<SideFile> side;  // by node number
    std::string done;            // ccorder.done beside the live file (empty likewise)
};

// The departments of the store in config_path (a DOS name or a path here, as the door's
// first parameter); false with error set when the file cannot be read or the door would
// refuse it (no departments), with the door's message.
bool store_departments(const std::string& config_path, std::vector<DepartmentFiles>& out,
                       std::string& error);
// One "department" per file named, numbered in the order given, without side files.
std::vector<DepartmentFiles> named_files(const std::vector<std::string>& paths);

// The directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path);

}  // namespace orders
