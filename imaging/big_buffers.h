#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imaging {

// Every big buffer of the library (pixels, a whole file, an encoded file,
// inflated rows) comes from here, so the one choice of how its pages are had
// is made in one place.
//
// Memory the kernel hands a process is cleared page by page inside whatever
// first writes it. On this kind of machine that costs about 0.8 ms per MB in
// 4 KiB pages and about 0.15 ms per MB in 2 MiB pages. So by default a big
// buffer is mapped on its own, aligned to 2 MiB and advised as huge pages
// (the kernel's usual "madvise" mode gives them only on request), and freeing
// it unmaps it: its pages go back to the kernel at once, and a short-lived
// buffer does not stay resident beside the ones made after it. Small buffers
// come from malloc.

struct FreeBig {
    std::size_t size;
    bool mapped;
    void operator()(std::uint8_t* bytes) const noexcept;
};
using BigBytes = std::unique_ptr<std::uint8_t[], FreeBig>;

// Uninitialised as far as the caller is concerned; `size` may be 0. Throws
// Error when the memory cannot be had.
BigBytes big_bytes(std::size_t size);

// Where big buffers made from now on come from. Own mappings in huge pages
// (the default) pay where each buffer is new memory anyway, as in a command
// that runs once. A long-running process that keeps making pictures of
// similar sizes takes them from malloc's heap instead, tuned to keep what it
// freed: the next picture then reuses pages already had, where huge pages
// the machine has not touched for a while cost several ms per MB at first
// use on a virtual machine, and unmapping a buffer the worker threads wrote
// interrupts every one of them (the window's 60 MP flip: 111 ms from the
// heap, 161 ms from own mappings in small pages).
enum class BigBufferSource { OwnHugePageMappings, Heap };
void set_big_buffer_source(BigBufferSource source);

}  // namespace imaging
