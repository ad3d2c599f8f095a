#pragma once

#include <cstddef>
#include <cstdint>

// The inner loops of the exact rearrangements: pixels of 3 and 4 bytes are
// moved four at a time in vector registers where the processor allows it,
// every other size (and the odd pixels at the edges) one at a time.
namespace imaging {

// Where a quarter turn reads: the pixel that lands at (tx, ty) of the target
// is at origin + tx * across + ty * down, in bytes. `down` is plus or minus
// the pixel size (a target column is a source row), `across` plus or minus
// the source's stride.
struct TurnSource {
    const std::uint8_t* origin;
    std::ptrdiff_t across;
    std::ptrdiff_t down;
};

// Fills target rows [ty0, ty1), columns [tx0, tx1), from `source`; each
// pixel is `bytes_per_pixel` bytes. Writes nothing outside the rectangle.
void fill_turned_tile(const TurnSource& source, std::uint8_t* target, std::size_t target_stride,
                      int bytes_per_pixel, int tx0, int tx1, int ty0, int ty1);

// out[x] = in[width - 1 - x], pixels of `bytes_per_pixel` bytes; in and out
// do not overlap.
void reverse_pixels(const std::uint8_t* in, std::uint8_t* out, int width, int bytes_per_pixel);

}  // namespace imaging
