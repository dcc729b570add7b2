// A whole call of the store typed by a remote caller: the bytes wait on the line when the
// door starts, and the real program (store_main) takes them through the line's receive
// step as its keys: the title, the help question, the departments, the browsing items,
// the cart and the card order form, the comment, the closing. When the keys run out the
// one-minute keyboard time-out ends the call. The first byte picks the serial driver
// (bit 0: the BIOS driver instead of the interrupt driver) and what the line speaks: bit
// 1 telnet (DOOR_TELNET=on), bit 2 a UTF-8 terminal (DOOR_CHARSET=utf8), so the bytes
// pass the line's telnet and UTF-8 decoders first.
#include <stdlib.h>

#include "fuzz/fuzz_env.h"
#include "store/session_flow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzzenv::Call call;
    call.host.dat.set(89, "1");
    call.write_host();
    if (data[0] & 1) call.write("QUORVAL.CNF", fuzzenv::store_config("BIOS"));
    call.caller_sent = std::string(fuzzenv::bytes_of(data + 1, size - 1));
    // A call lasts milliseconds here, the keyboard time-out passing on the fuzz clock, for
    // a prompt no key answers as for output the caller holds paused (XOFF). One still
    // running after 1.5 s of real time is a door that no limit ends: the caller hangs up
    // then (FUZZ_STRICT=1 makes it a finding).
    call.hang_up_after_ms = 1500;
    if (data[0] & 2) setenv("DOOR_TELNET", "on", 1);
    if (data[0] & 4) setenv("DOOR_CHARSET", "utf8", 1);
    call.run_program(false, store_main);
    unsetenv("DOOR_TELNET");
    unsetenv("DOOR_CHARSET");
    return 0;
}
