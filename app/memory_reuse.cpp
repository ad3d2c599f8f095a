#include "app/memory_reuse.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/big_buffers.h"
#include "imaging/parallel_rows.h"

void keep_large_blocks_in_heap() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    // One arena: malloc_trim does not shrink the heaps of other arenas, where
    // worker threads would otherwise leave what decoders freed resident.
    mallopt(M_ARENA_MAX, 1);
    imaging::set_huge_pages(false);
}

void return_freed_memory() { malloc_trim(0); }

void premap_next_allocation(std::size_t bytes) {
    // Freed at once: the chunk goes back to the heap's free space (or its
    // top), where the next request of the same size finds it again.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> block(
        static_cast<std::uint8_t*>(std::malloc(bytes)), &std::free);
    if (block) imaging::touch_pages_in_parallel(block.get(), bytes);
}
