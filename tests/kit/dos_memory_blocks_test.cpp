// DOS memory blocks: a block that cannot be had, or given back, ends the program with
// exit code 99 and its line on the local screen.
#include "doorkit/util/dos_memory_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/dos/system.h"
#include "tests/kit/file_layer_env.h"

namespace {

using filetest::console;
using filetest::Ended;
using filetest::throw_end;
using DosMemoryBlocks = filetest::FileLayerTest;

TEST_F(DosMemoryBlocks, DosBlockFailuresEndTheProgram) {
    dos::set_terminate_interceptor(throw_end);
    DosBlock block;
    int code = 0;
    try {
        get_dos_block(block, 1024u * 1024u);
    } catch (const Ended& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 99);
    EXPECT_EQ(console, "dos_getmem: can't allocate 1048576 bytes.\r\n");
    console.clear();
    std::uint8_t local[16];
    block.ptr = local;
    code = 0;
    try {
        free_dos_block(block);
    } catch (const Ended& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 99);
    EXPECT_EQ(console, "dos_freemem: dispose failure\r\n");
}

}  // namespace
