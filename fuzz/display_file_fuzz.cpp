// Display files with colour codes and macros. The first byte picks the way: bit 0 the
// second display mode (the closing file's), bit 1 a LOCAL call at the sysop's keyboard
// instead of a remote caller, bit 2 ANSI graphics, bit 3 non-stop output. The rest is
// the file, shown by display_file to the caller and mirrored on the local screen.
#include "doorkit/host/door_state.h"
#include "doorkit/io/prompts.h"
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t how = data[0];
    fuzzenv::Call call;
    call.write_host();
    call.write("SHOW", fuzzenv::bytes_of(data + 1, size - 1));
    call.run((how & 2) != 0, [how] {
        door.ansi_graphics = (how & 4) != 0;
        door.non_stop = (how & 8) != 0;
        display_file("SHOW", (how & 1) ? 2 : 1);
    });
    return 0;
}
