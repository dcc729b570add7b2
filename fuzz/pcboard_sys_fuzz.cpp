// PCBOARD.SYS as the host leaves it: the door's start-up reads it (or refuses it), the
// call uses what it holds (time, names, speeds, the status line, the macros), and the
// door's end writes it back.
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzenv::Call call;
    call.write_host();
    call.write("PCBOARD.SYS", fuzzenv::bytes_of(data, size));
    call.run(false, fuzzenv::use_host_records);
    return 0;
}
