// The UTF-8 decoder on the caller's line: the first byte gives the size of the reads the
// bytes arrive in (a character may span them), the rest is what a UTF-8 caller sent.
// Decoding may only shrink a read; and every code page 437 byte the door sends, encoded
// as UTF-8, decodes to the same byte.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_env.h"
#include "platform/serial/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t read_size = 1 + data[0] % 32;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    serial::Utf8Decoder decoder;
    for (std::size_t at = 0; at < bytes.size(); at += read_size) {
        std::size_t n = std::min(read_size, bytes.size() - at);
        if (serial::utf8_decode(decoder, bytes.data() + at, n) > n) std::abort();
    }

    std::vector<std::uint8_t> wire(3 * (size - 1) + 1);
    std::size_t length = serial::utf8_encode(data + 1, size - 1, wire.data());
    serial::Utf8Decoder fresh;
    std::size_t back = serial::utf8_decode(fresh, wire.data(), length);
    if (back != size - 1 || std::memcmp(wire.data(), data + 1, back) != 0) std::abort();
    return 0;
}
