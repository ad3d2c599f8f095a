// Run-length encoding of palette bitmaps (BI_RLE8 and BI_RLE4), as BMP files
// store them when their header says so.
#pragma once

#include <cstdint>
#include <vector>

namespace imaging {

// Appends one row of palette indices (one per byte; below 16 for 4 bits) in
// RLE8 (`bits` 8) or RLE4 (`bits` 4): runs of one index, absolute stretches
// where nothing repeats, and the end-of-line code. The caller appends the
// end-of-bitmap code after the last row.
void append_rle_row(const std::uint8_t* indices, int width, int bits, std::vector<std::uint8_t>& out);

// The end-of-bitmap code.
void append_rle_end(std::vector<std::uint8_t>& out);

}  // namespace imaging
