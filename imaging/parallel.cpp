#include "imaging/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/progress.h"

namespace imaging {

namespace {

// 0 means no budget set on this thread. Worker threads run with 1, so that
// nested parallel calls stay on them.
thread_local int budget = 0;

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int environment_cap() {
    const char* text = std::getenv("ORVELLE_THREADS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1) return 0;
    return int(std::min<long>(value, 1024));
}

}  // namespace

int thread_limit() {
    int limit = usable_cpus();
    if (const int cap = environment_cap()) limit = std::min(limit, cap);
    if (budget > 0) limit = std::min(limit, budget);
    return std::max(1, limit);
}

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t first, std::size_t last)>& fn) {
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t pieces = (count + grain - 1) / grain;
    const auto threads = std::min<std::size_t>(pieces, std::size_t(thread_limit()));
    if (threads <= 1) {
        fn(0, count);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto work = [&] {
        for (std::size_t piece = next++; piece < pieces; piece = next++) {
            try {
                fn(piece * grain, std::min(count, (piece + 1) * grain));
            } catch (...) {
                const std::lock_guard lock(failure_lock);
                if (!failure) failure = std::current_exception();
                next = pieces;
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    // Pieces that report rows done report to the caller's listener.
    const RowListener* const listener = row_listener();
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back([&] {
            budget = 1;
            const ForwardedRowProgress reporting(listener);
            work();
        });
    {
        const ThreadBudget on_this_thread(1);
        work();
    }
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

ThreadBudget::ThreadBudget(int threads) : previous_(budget) {
    const int cap = std::max(1, threads);
    budget = previous_ > 0 ? std::min(previous_, cap) : cap;
}

ThreadBudget::~ThreadBudget() { budget = previous_; }

}  // namespace imaging
