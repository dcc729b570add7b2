// The telnet decoder on the caller's line: the first byte picks the way (bit 0: a binary
// stream for a transfer program instead of keys) and the size of the reads the bytes
// arrive in (a sequence may span them); the rest is what the caller sent. The decoder
// may only shrink a read, it answers no more than it is sent, and what the door sends
// escaped comes back whole through a decoder in binary mode.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_env.h"
#include "platform/serial/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const serial::TelnetInput mode =
        (data[0] & 1) ? serial::TelnetInput::binary : serial::TelnetInput::keys;
    const std::size_t read_size = 1 + (data[0] >> 1) % 64;
    std::vector<std::uint8_t> bytes(data + 1, data + size);

    serial::TelnetState state;
    std::string replies;
    serial::telnet_start(state, replies);
    serial::telnet_ask_window_size(state, replies);  // as the line asks, once
    for (std::size_t at = 0; at < bytes.size(); at += read_size) {
        std::size_t n = std::min(read_size, bytes.size() - at);
        std::size_t kept = serial::telnet_decode(state, bytes.data() + at, n, replies, mode);
        if (kept > n) std::abort();
    }
    // The opening offers and the window size question, then at most one three-byte
    // answer per command of three bytes or more (a caller that keeps changing its mind
    // is answered each time, never more).
    if (replies.size() > 9 + bytes.size()) std::abort();

    // The door's own bytes (here without CR, which the decoder may pair with a NUL),
    // escaped and decoded again, are the same bytes.
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 1; i < size; ++i)
        if (data[i] != '\r') plain.push_back(data[i]);
    std::vector<std::uint8_t> wire(2 * plain.size() + 1);
    std::size_t wire_length = serial::telnet_escape(plain.data(), plain.size(), wire.data());
    serial::TelnetState peer;
    std::string answers;
    std::size_t back =
        serial::telnet_decode(peer, wire.data(), wire_length, answers, serial::TelnetInput::binary);
    if (back != plain.size() || (back > 0 && std::memcmp(wire.data(), plain.data(), back) != 0))
        std::abort();
    return 0;
}
