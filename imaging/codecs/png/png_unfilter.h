#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace imaging::png {

// Undoes PNG's row filters: `filtered` holds `height` rows of a filter byte
// followed by `row_bytes` filtered bytes, and one more readable byte after
// the last row; row y is written to out_row(y), which must have a readable
// byte after its end (as every row of an image buffer but the last has).
// out_row(y) may be row y's own bytes in `filtered` (undone in place) when
// pixels are not of 3 bytes, whose steps store a fourth byte ahead.
// `pixel_bytes` (1 to 8) is the distance the Sub, Average and Paeth filters
// look back. Runs of rows that start with a row independent of the one above
// (None or Sub, or the first row) are undone on several cores. The first row
// is filtered against `above_first` (row_bytes + 1 readable bytes), or zeros
// when it is null, so a picture can be undone a band of rows at a time.
// Returns false, with the rows in an unknown state, when a filter byte is not
// one of the five.
bool unfilter_rows(const std::uint8_t* filtered, int height, std::size_t row_bytes, int pixel_bytes,
                   const std::function<std::uint8_t*(int y)>& out_row, const std::uint8_t* above_first = nullptr);

}  // namespace imaging::png
