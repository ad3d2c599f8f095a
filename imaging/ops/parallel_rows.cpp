/*
 * Splits a range of rows into contiguous bands and runs them on short-lived threads, with the
 * calling thread taking the first band. The thread count comes from the amount of work, the cores
 * and the rows. Exceptions are caught inside each band and rethrown after all threads are joined.
 */
#include "imaging/ops/parallel_rows.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace imaging {

namespace {

constexpr std::size_t kMinBytesPerThread = std::size_t{256} << 10;
constexpr std::size_t kPage = 4096;

int thread_count(int rows, std::size_t bytes_per_row) {
    const std::size_t total = std::size_t(rows) * bytes_per_row;
    // One thread per full 256 KiB: 1000 rows of 3000 bytes allow 11. The cap of 1024 keeps the
    // cast to int in range.
    const auto by_work = static_cast<int>(std::min<std::size_t>(total / kMinBytesPerThread, 1024));
    // hardware_concurrency() may return 0 when the count is unknown.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, std::min({cores, by_work, rows}));
}

}  // namespace

void parallel_rows(int rows, std::size_t bytes_per_row,
                   const std::function<void(int first, int last)>& body) {
    if (rows <= 0) return;
    const int threads = thread_count(rows, bytes_per_row);
    if (threads == 1) {
        body(0, rows);
        return;
    }
    std::exception_ptr failure;
    std::mutex failure_lock;
    // An exception leaving a thread's function would end the process, and so would unwinding past
    // unjoined threads from the caller's own band.
    auto run_band = [&](int first, int last) {
        try {
            body(first, last);
        } catch (...) {
            const std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads - 1));
    // Neighbouring bands share the same rounded boundary, so no row is missed or done twice: 10
    // rows on 4 threads split at 2, 5 and 7.
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(run_band, int(std::int64_t(rows) * t / threads),
                             int(std::int64_t(rows) * (t + 1) / threads));
    run_band(0, int(std::int64_t(rows) / threads));
    for (auto& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

// Overwrites the first byte of each page with zero, so it must run before the buffer holds data.
void touch_pages_in_parallel(std::uint8_t* bytes, std::size_t size) {
    const std::size_t pages = (size + kPage - 1) / kPage;
    parallel_rows(int(pages), kPage, [&](int first, int last) {
        for (int page = first; page < last; ++page) bytes[std::size_t(page) * kPage] = 0;
    });
}

}  // namespace imaging
