// A one-department store on a temporary PCBoard system, as the download and line tests
// need it: QUORVAL.CNF (interrupt driver, utility directory UTIL holding the PKZIP.exe and
// DSZ.com stand-ins, department 1 at the location given), the department's describ.lst
// and prices.lst, and a caller directory for what the caller's receiver writes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"

namespace qtest {

// tools_dir: where the built stand-ins are (TOOLS_DIR).
void write_store_board(const TempDir& dir, const std::string& tools_dir,
                       const std::string& location, const std::string& prices,
                       bool with_dsz = true);

// True while the process exists and is not a zombie.
bool process_alive(int pid);
// The children of a process (from /proc), empty when it has none.
std::vector<int> child_pids(int pid);

}  // namespace qtest
