// Drop files of today's BBSes: the first byte picks the name (bit 0: DOOR.SYS instead of
// DOOR32.SYS), the rest is the file, found at start-up in place of PCBOARD.SYS and read
// into the records the call then uses. The line is the call's own (DOOR_COM1 is set, as
// a sysop may set it), so a fuzzed comm handle never names one of the fuzzer's own
// descriptors; the handle's own checks are left to the unit tests.
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzzenv::Call call;
    call.write_host();
    call.remove("PCBOARD.SYS");
    call.write((data[0] & 1) ? "DOOR.SYS" : "DOOR32.SYS", fuzzenv::bytes_of(data + 1, size - 1));
    call.run(false, fuzzenv::use_host_records);
    return 0;
}
