// The program's one assert: an invariant that does not hold names its file and line on
// standard error (never the caller's line) and ends the run through the run-time error
// path, so the call still ends with "$door.err" and exit code 99 instead of going on
// with a value that cannot be.
#pragma once

namespace dos {

// Run-time error 201, the classic library's range check error.
constexpr int fault_range_check = 201;

[[noreturn]] void invariant_failed(const char* file, int line, const char* condition);

}  // namespace dos

#define QUORVAL_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::dos::invariant_failed(__FILE__, __LINE__, #condition))
