// The program's one assert, reported where the sysop reads it and ended as a run-time
// error.
#include "platform/dos/invariant.h"

#include <string>

#include "platform/dos/diagnostics.h"
#include "platform/dos/system.h"

namespace dos {

void invariant_failed(const char* file, int line, const char* condition) {
    if (diagnostics_wanted()) {
        write_diagnostic(std::string(file) + ":" + std::to_string(line) +
                         ": invariant does not hold: " + condition + "\n");
    }
    runtime_error(fault_range_check);
}

}  // namespace dos
