#pragma once
// Turns, flips and crops of a JPEG file made on its DCT coefficients, as
// lossless transforms: every block of the output is a block of the input,
// moved and with its coefficients transposed or negated, so nothing is
// quantised again. The quantisation tables, the sampling and the APPn and
// COM markers stay.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "imaging/info.h"
#include "imaging/ops/crop.h"

namespace imaging::jpeg {

// A turn or flip, named by the EXIF orientation it sets upright (as
// apply_orientation takes it): 1 none, 2 mirror left-right, 3 rotate 180°,
// 4 mirror top-bottom, 5 transpose, 6 rotate 90° clockwise, 7 transverse,
// 8 rotate 90° anticlockwise.
struct Turn {
    int orientation = 1;
    bool operator==(const Turn&) const = default;
};

// `first` and then `second`, as one turn.
Turn then(Turn first, Turn second);

// A turn, or a crop of the picture as the steps before it left it.
using LosslessStep = std::variant<Turn, Box>;

// The JPEG file `bytes` with the picture first set upright by its EXIF
// orientation (which then says 1), then `steps` applied in order; its JFIF
// density and EXIF resolution say `dpi` when given (else the file's own,
// swapped by a quarter turn). Absent where the transform cannot be lossless:
// an edge whose blocks are cut by the picture's border would move to the
// top or left (flips and turns of a picture whose sides are not whole
// blocks), a crop starts off the block grid or reaches outside the picture,
// the file's layout is not one libjpeg writes, or it holds coefficients
// larger than 8-bit baseline coding holds (damaged or crafted data). Fails as decoding does on a
// file libjpeg cannot read.
std::optional<Bytes> transform_losslessly(std::span<const std::uint8_t> bytes, std::span<const LosslessStep> steps,
                                          const std::optional<NumberPair>& dpi);

}  // namespace imaging::jpeg
