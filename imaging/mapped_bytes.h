#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imaging {

// A large buffer that lives only during one call (a whole file, inflated
// rows), mapped on its own: its pages go back to the kernel when it is freed,
// even where the program has malloc keep freed memory for reuse, so it does
// not stay resident beside the full-size buffers made after it.
struct Unmap {
    std::size_t size;
    void operator()(std::uint8_t* bytes) const;
};
using MappedBytes = std::unique_ptr<std::uint8_t[], Unmap>;

// Uninitialised as far as the caller is concerned (the kernel hands zeros).
// Throws Error when the memory cannot be had.
MappedBytes map_bytes(std::size_t size);

}  // namespace imaging
