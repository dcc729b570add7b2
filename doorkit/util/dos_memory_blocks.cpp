// Owns the DOS memory blocks: allocated and freed by paragraphs through the platform,
// with the "dos_getmem" and "dos_freemem" lines and exit code 99 when that fails.
#include "doorkit/util/dos_memory_blocks.h"

#include <string>

#include "doorkit/util/console_sink.h"
#include "platform/dos/memory.h"
#include "platform/dos/system.h"

void get_dos_block(DosBlock& block, std::uint32_t size) {
    std::uint32_t paragraphs = (size + 15) / 16;
    dos::MemoryResult r = dos::allocate_memory(paragraphs);
    if (r.error) {
        std::string line = "dos_getmem: can't allocate " + std::to_string(size) + " bytes.\r\n";
        util_console_write(line);
        dos::terminate_program(99);
    }
    block.ptr = r.block;
    block.paragraphs = static_cast<std::uint16_t>(paragraphs);
}

void free_dos_block(DosBlock& block) {
    if (!block.ptr) return;
    if (dos::free_memory(block.ptr) != 0) {
        util_console_write("dos_freemem: dispose failure\r\n");
        dos::terminate_program(99);
    }
    block.ptr = nullptr;
    block.paragraphs = 0;
}
