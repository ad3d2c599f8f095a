#include "imaging/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace imaging {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// Below this the few page faults saved do not pay for the call.
constexpr std::size_t kWorthIt = std::size_t(8) << 20;

}  // namespace

void advise_huge_pages(const void* bytes, std::size_t size) {
    if (size < kWorthIt) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace imaging
