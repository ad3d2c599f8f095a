#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace imaging {

// Runs body(first, last) over [0, rows) split into contiguous bands, one
// per thread that parallel_for may use. Work below a few hundred kilobytes stays on the
// calling thread, where starting threads would cost more than it saves.
// The call returns when every band is done; the first exception a band
// throws is rethrown here.
void parallel_rows(int rows, std::size_t bytes_per_row,
                   const std::function<void(int first, int last)>& body);

// Makes every page of a buffer nothing has touched yet resident, on every
// core, for a writer that then fills it (often on one thread): the kernel
// clears the pages of a large new buffer in parallel, and in fewer steps,
// instead of inside that writer. The contents stay unspecified.
void touch_pages_in_parallel(std::uint8_t* bytes, std::size_t size);

}  // namespace imaging
