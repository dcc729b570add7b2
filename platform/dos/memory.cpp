// DOS memory blocks on the host's allocator, with the blocks handed out kept on a list
// so that a bad or repeated release is refused as DOS refuses it.
#include "platform/dos/memory.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dos {
namespace {

std::mutex blocks_mutex;
std::vector<std::uint8_t*> blocks;

}  // namespace

MemoryResult allocate_memory(std::uint32_t paragraphs) {
    MemoryResult r;
    if (paragraphs > max_block_paragraphs) {
        r.error = 8;
        return r;
    }
    auto* p = static_cast<std::uint8_t*>(std::calloc(paragraphs ? paragraphs : 1, 16));
    if (!p) {
        r.error = 8;
        return r;
    }
    std::lock_guard<std::mutex> lock(blocks_mutex);
    blocks.push_back(p);
    r.block = p;
    return r;
}

std::uint16_t free_memory(std::uint8_t* block) {
    std::lock_guard<std::mutex> lock(blocks_mutex);
    auto it = std::find(blocks.begin(), blocks.end(), block);
    if (block == nullptr || it == blocks.end()) return 9;
    blocks.erase(it);
    std::free(block);
    return 0;
}

int memory_blocks_held() {
    std::lock_guard<std::mutex> lock(blocks_mutex);
    return static_cast<int>(blocks.size());
}

}  // namespace dos
