#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/codecs/png/png_idat.h"

namespace imaging::png {

// The order-0 entropy of `n` bytes, in bits: what coding each byte by its
// frequency alone would take.
double entropy_bits(const std::uint8_t* bytes, std::size_t n);

// Filters rows [first_row, end_row) into `out`: per row its filter type byte
// and then its filtered bytes, (end_row - first_row) * (row_bytes + 1) bytes.
// With adaptive filters each row takes the filter whose output has the fewest
// bits of order-0 entropy (rows under 64 bytes: the smallest sum of
// magnitudes); otherwise rows are stored unfiltered. Safe to call
// from several threads at once on different rows.
void filter_rows(const Scanlines& lines, int first_row, int end_row, std::uint8_t* out);

}  // namespace imaging::png
