#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace imaging::png {

// Room `out` needs below for `bytes` bytes of input.
std::size_t libdeflate_strip_bound(std::size_t bytes);

// Deflates `data` raw with libdeflate at `level` (0 to 12) into `out` and
// returns the bytes written. Unless the strip ends the stream, the output
// ends as zlib's sync flush ends a strip: no block final, the last an empty
// stored one that ends on a byte boundary, so that the next strip's blocks
// can follow. Throws Error when memory or `out`'s room runs short.
std::size_t libdeflate_strip(int level, std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                             bool ends_stream);

}  // namespace imaging::png
