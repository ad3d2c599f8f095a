#include "imaging/big_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "imaging/error.h"
#include "imaging/parallel_rows.h"

namespace imaging {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;
// Below this malloc's own heap serves the buffer: a mapping of its own costs
// two system calls and at least a huge page.
constexpr std::size_t kMappedFrom = std::size_t(1) << 20;
// Buffers start on a cache line, for vector loops over them.
constexpr std::size_t kAlignment = 64;

std::atomic<bool> huge_pages_wanted{true};
std::atomic<BigBufferFailure> injected_failure{nullptr};

bool mapped(std::size_t size) { return size >= kMappedFrom; }
std::size_t mapped_length(std::size_t size) { return (size + kPage - 1) / kPage * kPage; }

[[noreturn]] void out_of_memory(std::size_t size) {
    throw Error("out of memory for " + std::to_string(size >> 20) + " MiB");
}

// A mapping that starts on a huge page (mapped one huge page longer, then
// trimmed at both ends), its whole huge pages advised as such. The part past
// the last whole one stays in small pages: a huge page there would make up
// to 2 MiB resident that the buffer never uses.
std::uint8_t* map_huge(std::size_t length) {
    void* const area = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(area, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* const bytes = reinterpret_cast<std::uint8_t*>(aligned);
    // A refusal leaves small pages, which work too.
    if (huge_pages_wanted.load(std::memory_order_relaxed)) ::madvise(bytes, length / kHugePage * kHugePage, MADV_HUGEPAGE);
    return bytes;
}

}  // namespace

void FreeBig::operator()(std::uint8_t* bytes) const noexcept {
    if (mapped(size))
        ::munmap(bytes, mapped_length(size));
    else
        std::free(bytes);
}

void advise_huge_pages(Bytes& reserved) {
    if (!mapped(reserved.capacity()) || !huge_pages_wanted.load(std::memory_order_relaxed)) return;
    const auto start = reinterpret_cast<std::uintptr_t>(reserved.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + reserved.capacity()) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void set_huge_pages(bool wanted) { huge_pages_wanted.store(wanted, std::memory_order_relaxed); }

void set_big_buffer_failure(BigBufferFailure fails) { injected_failure.store(fails, std::memory_order_relaxed); }

BigBytes big_bytes(std::size_t size) {
    if (const BigBufferFailure fails = injected_failure.load(std::memory_order_relaxed); fails && fails())
        out_of_memory(size);
    std::uint8_t* bytes = mapped(size)
                              ? map_huge(mapped_length(size))
                              : static_cast<std::uint8_t*>(std::aligned_alloc(
                                    kAlignment, (std::max<std::size_t>(size, 1) + kAlignment - 1) / kAlignment * kAlignment));
    if (!bytes) out_of_memory(size);
    return BigBytes(bytes, FreeBig{size});
}

BigBytes big_bytes_to_fill(std::size_t size) {
    BigBytes bytes = big_bytes(size);
    if (mapped(size)) touch_pages_in_parallel(bytes.get(), size);
    return bytes;
}

}  // namespace imaging
