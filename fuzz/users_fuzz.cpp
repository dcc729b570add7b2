// The USERS file: the first byte picks the caller's record number (1 to 4, as
// PCBOARD.SYS names it), the rest is the file. The start-up reads the record, the
// status line's caller view shows it, and the door's end writes it back.
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzzenv::Call call;
    call.host.sys.int16(23, static_cast<std::int16_t>(1 + data[0] % 4));
    call.write_host();
    call.write("USERS", fuzzenv::bytes_of(data + 1, size - 1));
    call.run(false, fuzzenv::use_host_records);
    return 0;
}
