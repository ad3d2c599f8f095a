// What the ICO and ICNS writers should store for a picture at one side.
#pragma once

#include <algorithm>
#include <cstring>

#include "imaging/image.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/resample.h"

namespace icon_test {

// The source in "RGBA", centred on a transparent square of its longer side,
// then resampled to `side` (not resampled when already that size).
inline imaging::RasterImage expected_icon(const imaging::RasterImage& source, int side) {
    const imaging::RasterImage rgba = imaging::convert(source, imaging::Mode::RGBA);
    const int longer = std::max(rgba.width(), rgba.height());
    imaging::RasterImage square(imaging::Mode::RGBA, longer, longer);
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(square.mutable_row((longer - rgba.height()) / 2 + y) + 4 * ((longer - rgba.width()) / 2),
                    rgba.const_row(y), rgba.row_bytes());
    return side == longer ? square : imaging::resize_lanczos(square, side, side);
}

}  // namespace icon_test
