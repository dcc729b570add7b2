// DOS memory blocks: memory outside the program's heap, taken in 16-byte paragraphs for
// one large file operation and given back after it. Conventional memory ends at 640 KiB,
// so a larger request is refused as DOS refuses it.
#pragma once

#include <cstdint>

namespace dos {

constexpr std::uint32_t max_block_paragraphs = 0xA000;  // 640 KiB

struct MemoryResult {
    std::uint16_t error = 0;        // 0, or 8 not enough memory
    std::uint8_t* block = nullptr;  // paragraphs * 16 bytes, zero-filled
};

// INT 21h AH=48h: allocate a block of paragraphs.
MemoryResult allocate_memory(std::uint32_t paragraphs);
// INT 21h AH=49h: release a block; 9 (invalid memory block) when it is not one that
// allocate_memory handed out, or was already released.
std::uint16_t free_memory(std::uint8_t* block);
// Blocks currently held (for tests and the end-of-run check).
int memory_blocks_held();

}  // namespace dos
