#pragma once

#include <cstddef>
#include <functional>

namespace imaging {

// Runs body(first, last) over [0, rows) split into contiguous bands, one
// std::thread per core. Work below a few hundred kilobytes stays on the
// calling thread, where starting threads would cost more than it saves.
// The call returns when every band is done; the first exception a band
// throws is rethrown here.
void parallel_rows(int rows, std::size_t bytes_per_row,
                   const std::function<void(int first, int last)>& body);

}  // namespace imaging
