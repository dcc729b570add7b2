// The one-department store of store_board.h, and process look-ups in /proc.
#include "tests/support/store_board.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace qtest {

void write_store_board(const TempDir& dir, const std::string& tools_dir,
                       const std::string& location, const std::string& prices, bool with_dsz) {
    const std::vector<std::string> lines = {
        "Interrupt", "Download BBS", "Ann",    "Sysop", "",   "H1", "H2", "H3",
        "1",         "Street",       "nul",    "UTIL",  "R1", "R2", "R3", "VM",
        "2",         "Files",        location, "Other", "D2"};
    std::string cnf;
    for (const std::string& l : lines) cnf += l + "\r\n";
    dir.write("QUORVAL.CNF", cnf);
    dir.write(location + "/describ.lst", "Widget: a fine widget\r\n\x1A");
    dir.write(location + "/prices.lst", prices);
    dir.mkdir("UTIL");
    dir.mkdir("caller");
    std::filesystem::create_symlink(tools_dir + "/PKZIP.exe", dir.file("UTIL/PKZIP.exe"));
    if (with_dsz) std::filesystem::create_symlink(tools_dir + "/DSZ.com", dir.file("UTIL/DSZ.com"));
}

bool process_alive(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<int> child_pids(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> out;
    int child = 0;
    while (in >> child) out.push_back(child);
    return out;
}

}  // namespace qtest
