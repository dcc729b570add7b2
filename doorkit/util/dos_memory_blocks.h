// DOS memory blocks outside the heap (at most 65520 bytes), for a large file buffer: a block
// that cannot be had, or given back, ends the program with its line on the local screen.
#pragma once

#include <cstdint>

struct DosBlock {
    std::uint8_t* ptr = nullptr;
    std::uint16_t paragraphs = 0;
};
void get_dos_block(DosBlock& block, std::uint32_t size);
void free_dos_block(DosBlock& block);
