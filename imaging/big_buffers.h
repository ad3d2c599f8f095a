#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/info.h"

namespace imaging {

// Every big buffer of the library (pixels, a whole file, an encoded file,
// inflated rows) comes from here, so the one choice of how its pages are had
// is made in one place.
//
// Memory the kernel hands a process is cleared page by page inside whatever
// first writes it. On this kind of machine that costs about 0.8 ms per MB in
// 4 KiB pages and about 0.15 ms per MB in 2 MiB pages, so a big buffer is
// mapped on its own, aligned to 2 MiB and advised as huge pages (the kernel's
// usual "madvise" mode gives them only on request). Freeing unmaps it: its
// pages go back to the kernel at once, and a short-lived buffer does not stay
// resident beside the ones made after it. Small buffers come from malloc.

struct FreeBig {
    std::size_t size;
    void operator()(std::uint8_t* bytes) const noexcept;
};
using BigBytes = std::unique_ptr<std::uint8_t[], FreeBig>;

// Uninitialised as far as the caller is concerned; `size` may be 0. Throws
// Error when the memory cannot be had.
BigBytes big_bytes(std::size_t size);

// The same, for a buffer every byte of which is written next, often by one
// thread: a mapped one has its pages made resident on every core first,
// where the kernel's faults one page at a time would cost more than the
// writing.
BigBytes big_bytes_to_fill(std::size_t size);

// For a big buffer that must be a Bytes (an encoded file handed on): makes
// the whole huge pages of its reserved capacity huge pages too, before
// anything is written into them, as big_bytes would. Small ones are left.
void advise_huge_pages(Bytes& reserved);

// Whether big buffers made from now on are advised as huge pages (the
// default). Huge pages pay where each buffer is new memory anyway, as in a
// command that runs once. A long-running process that keeps making pictures
// of similar sizes turns them off: there the huge pages a new buffer gets are
// often ones the machine has not touched for a while, which on a virtual
// machine cost several ms per MB at first use (the window's rotate: 78 ms
// with 4 KiB pages, 115 ms with huge pages).
void set_huge_pages(bool wanted);

// A test seam: when set, asked before every big buffer is made; true makes
// that buffer fail as memory that cannot be had does.
using BigBufferFailure = bool (*)();
void set_big_buffer_failure(BigBufferFailure fails);

}  // namespace imaging
