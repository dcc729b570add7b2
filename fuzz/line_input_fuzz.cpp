// The line editor fed by a remote caller: the bytes go through the line's receive step
// (the serial handler's rules: the pause character, Ctrl-K, 227 never stored) into the
// ring the editor reads. The first byte is the longest answer (1 to 255), the second
// picks the host's character filter (bit 0: all characters allowed), 7-bit reads
// (bit 1) and the command line with its words instead of the bare editor (bit 2). The
// caller's last key is Enter, so every answer ends.
#include "doorkit/host/door_state.h"
#include "doorkit/io/command_input.h"
#include "doorkit/io/serial.h"
#include "fuzz/fuzz_env.h"
#include "platform/serial/uart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int max_length = 1 + data[0] % 255;
    const std::uint8_t how = data[1];
    std::string_view keys = fuzzenv::bytes_of(data + 2, size - 2);
    fuzzenv::Call call;
    call.write_host();
    call.run(false, [&] {
        door.host_cfg.allow_all_chars = (how & 1) != 0;
        door.seven_bit = (how & 2) != 0;
        fuzzenv::caller_types(keys.substr(0, serial::ring_size - 1));
        serial::clear_output_paused();  // a pause character last would swallow the Enter
        fuzzenv::caller_types("\r");
        while (serial::receive_count() > 0 && !door.exit_pending) {
            if (how & 4) {
                prompt_command("Command?", "");
                while (!door.command_line.empty()) next_word();
            } else {
                Str255 answer;
                line_input(answer, max_length);
            }
        }
    });
    return 0;
}
