#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/codecs/png/png_idat.h"

namespace imaging::png {

// The order-0 entropy of `n` bytes, in bits: what coding each byte by its
// frequency alone would take.
double entropy_bits(const std::uint8_t* bytes, std::size_t n);

// The filter each row takes: none; the one whose output has the fewest bits
// of order-0 entropy (rows under 64 bytes: the smallest sum of magnitudes);
// or Up throughout, which keeps the changes from row to row that repeat as
// repeats, where a per-row choice would mix in other filters' output.
enum class RowFilters { None, Adaptive, Up };

// Filters rows [first_row, end_row) into `out`: per row its filter type byte
// and then its filtered bytes, (end_row - first_row) * (row_bytes + 1) bytes.
// Safe to call from several threads at once on different rows.
void filter_rows(const Scanlines& lines, RowFilters filters, int first_row, int end_row, std::uint8_t* out);

}  // namespace imaging::png
