// PCBOARD.DAT: the start-up reads its 150 lines (or refuses a file cut short), the
// paths it names are opened (USERS, the caller log, the closing file), and the call uses
// the settings. Its paths are the sysop's and may name any file; the call's jail keeps
// the door inside its directory while it runs here.
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzenv::Call call;
    call.write_host();
    call.write("PCBOARD.DAT", fuzzenv::bytes_of(data, size));
    call.run(false, fuzzenv::use_host_records);
    return 0;
}
