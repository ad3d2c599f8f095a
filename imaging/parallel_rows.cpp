#include "imaging/parallel_rows.h"

#include "imaging/parallel.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace imaging {

namespace {

constexpr std::size_t kMinBytesPerThread = std::size_t{256} << 10;
constexpr std::size_t kPage = 4096;
// MADV_POPULATE_WRITE, from Linux 5.14; older headers lack the name.
constexpr int kPopulateWrite = 23;

}  // namespace

void parallel_rows(int rows, std::size_t bytes_per_row,
                   const std::function<void(int first, int last)>& body) {
    if (rows <= 0) return;
    const std::size_t total = std::size_t(rows) * bytes_per_row;
    const std::size_t by_work = std::max<std::size_t>(1, std::min<std::size_t>(total / kMinBytesPerThread, 1024));
    const std::size_t bands = std::min({std::size_t(thread_limit()), by_work, std::size_t(rows)});
    parallel_for(std::size_t(rows), (std::size_t(rows) + bands - 1) / bands,
                 [&](std::size_t first, std::size_t last) { body(int(first), int(last)); });
}

void touch_pages_in_parallel(std::uint8_t* bytes, std::size_t size) {
    const std::size_t pages = (size + kPage - 1) / kPage;
    parallel_rows(int(pages), kPage, [&](int first, int last) {
        // Whole pages inside the band are made resident in one call, which
        // costs about half of faulting them one by one; where the kernel
        // cannot (too old, or a range it refuses), each page is written.
        const auto begin = reinterpret_cast<std::uintptr_t>(bytes + std::size_t(first) * kPage);
        const auto end = reinterpret_cast<std::uintptr_t>(bytes + std::min(size, std::size_t(last) * kPage));
        const std::uintptr_t inner_begin = (begin + kPage - 1) & ~std::uintptr_t(kPage - 1);
        const std::uintptr_t inner_end = end & ~std::uintptr_t(kPage - 1);
        const bool populated = inner_end > inner_begin &&
                               ::madvise(reinterpret_cast<void*>(inner_begin), inner_end - inner_begin,
                                         kPopulateWrite) == 0;
        const auto touch = [](std::uintptr_t at) { *reinterpret_cast<std::uint8_t*>(at) = 0; };
        if (!populated) {
            for (std::uintptr_t at = begin; at < end; at += kPage) touch(at);
            return;
        }
        if (begin < inner_begin) touch(begin);
        if (end > inner_end) touch(end - 1);
    });
}

}  // namespace imaging
