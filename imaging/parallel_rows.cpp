#include "imaging/parallel_rows.h"

#include "imaging/parallel.h"

#include <algorithm>
#include <cstdint>

namespace imaging {

namespace {

constexpr std::size_t kMinBytesPerThread = std::size_t{256} << 10;
constexpr std::size_t kPage = 4096;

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
        for (int page = first; page < last; ++page) bytes[std::size_t(page) * kPage] = 0;
    });
}

}  // namespace imaging
