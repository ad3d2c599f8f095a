/*
 * Puts a controllable failure into memory allocation by replacing the global new and delete
 * operators and two libjpeg pool functions. Requests that come through allocate ask
 * this_allocation_fails first, and the sweep hands that same function to the big buffers, so one
 * numbering covers all these sources. The sweep arms the countdown, runs the attempt, disarms it
 * and then reports the run. The counters are global, so sweeps cannot overlap.
 */
#include "support/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "imaging/big_buffers.h"

namespace {

// 0: not counting. Otherwise the allocation that fails, counted down.
std::atomic<long> until_failure{0};
std::atomic<bool> reached{false};
std::atomic<long> counted{0};

bool this_allocation_fails() {
    if (until_failure.load(std::memory_order_relaxed) == 0) return false;
    counted.fetch_add(1, std::memory_order_relaxed);
    // fetch_sub returns the old value, so the request that finds 1 is the one that fails. With a
    // start of 3, the first two requests leave 2 and 1, and the third leaves 0, which also
    // switches counting off: allocations made while the failure unwinds succeed.
    if (until_failure.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
    reached.store(true, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (this_allocation_fails()) return nullptr;
    // malloc(0) may return null, which allocate_or_throw would take for a failure.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // The size is rounded up to a multiple of the alignment: 100 bytes at alignment 64 become 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}
// Blocks from malloc and from aligned_alloc both go back through free, so size and alignment can
// be ignored in these forms.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// libjpeg's memory pools take their blocks from these two; the shared
// library calls them through its exported names, so these replace its own.
extern "C" void* jpeg_get_small(void*, std::size_t size) { return allocate(size, 0); }
extern "C" void* jpeg_get_large(void*, std::size_t size) { return allocate(size, 0); }

namespace test_support {

long sweep_allocation_failures(const std::function<void()>& attempt,
                               const std::function<void(const AllocationRun&)>& check) {
    imaging::set_big_buffer_failure(this_allocation_fails);
    for (long n = 1;; ++n) {
        AllocationRun run;
        run.failing = n;
        counted = 0;
        reached = false;
        // Arms the count, so it comes after the other two are reset.
        until_failure = n;
        try {
            attempt();
        } catch (...) {
            run.failure = std::current_exception();
        }
        // Disarmed before `check`, whose own allocations must neither count nor fail.
        until_failure = 0;
        run.reached = reached;
        const long made = counted;
        check(run);
        // Fewer than n allocations were made, so `made` is the full total. An attempt with 5
        // allocations fails in runs 1 to 5, and run 6 ends the sweep with 5.
        if (!run.reached) {
            imaging::set_big_buffer_failure(nullptr);
            return made;
        }
    }
}

}  // namespace test_support
