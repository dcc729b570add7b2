// Heap texts: length byte, characters, and a guard copy of the length that tells
// whether anything wrote over the block while it was held.
#include "doorkit/util/heap_text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "doorkit/util/console_sink.h"
#include "platform/dos/system.h"

namespace {

constexpr int damaged_heap_text = 200;

// The heap has room when a block of length + 100 bytes can still be had.
bool heap_has_room(std::size_t length) {
    void* probe = std::malloc(length + 100);
    if (!probe) return false;
    std::free(probe);
    return true;
}

}  // namespace

void save_heap_text(HeapText& pointer, std::string_view text) {
    free_heap_text(pointer);
    Str255 value(text);
    if (!heap_has_room(value.size())) {
        std::string line = "out of heap, savestr: [";
        line.append(value.view());
        line += "]\r\n";
        util_console_write(line);
    }
    // A failure here is the run-time heap overflow (the allocation failure handler).
    // One hidden byte in front keeps the size the block was made with, so a length
    // byte that was overwritten never sends the guard check past the block's end.
    auto* raw = new std::uint8_t[value.size() + 3];
    raw[0] = static_cast<std::uint8_t>(value.size());
    std::uint8_t* block = raw + 1;
    block[0] = static_cast<std::uint8_t>(value.size());
    std::memcpy(block + 1, value.data(), value.size());
    block[value.size() + 1] = block[0];
    pointer.block = block;
}

void free_heap_text(HeapText& pointer) {
    if (!pointer.block) return;
    std::uint8_t made = pointer.block[-1];
    if (pointer.block[0] != made || pointer.block[made + 1] != made)
        dos::runtime_error(damaged_heap_text);
    delete[](pointer.block - 1);
    pointer.block = nullptr;
}

void append_heap_text(HeapText& pointer, std::string_view text) {
    Str255 value = heap_text_value(pointer);
    value.append(Str<128>(text).view());
    save_heap_text(pointer, value.view());
}

Str255 heap_text_value(const HeapText& pointer) {
    if (!pointer.block) return Str255();
    return Str255(
        std::string_view(reinterpret_cast<const char*>(pointer.block + 1), pointer.block[0]));
}
