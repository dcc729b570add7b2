// The host's node status file (PCBOARD.DAT line 41): 53-byte records read for the
// sysop's node list, shown to the caller's screen and the local one. The caller answers
// every "More:" with Enter.
#include "doorkit/sysop/local_commands.h"
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzenv::Call call;
    call.write_host();
    call.write("NODESTAT", fuzzenv::bytes_of(data, size));
    call.run(false, [] {
        fuzzenv::caller_types(std::string(200, '\r'));
        show_node_status();
    });
    return 0;
}
