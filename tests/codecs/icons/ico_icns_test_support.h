// What the ICO and ICNS writers should store for a picture at one side, and
// the damaged files both readers are given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "imaging/image.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/resample.h"

namespace icon_test {

// The source in "RGBA", resampled so that its longer side is `side` (not
// resampled when it already is), centred on a transparent square.
inline imaging::RasterImage expected_icon(const imaging::RasterImage& source, int side) {
    const imaging::RasterImage rgba = imaging::convert(source, imaging::Mode::RGBA);
    const int longer = std::max(rgba.width(), rgba.height());
    const int width = std::max(1, int(std::lround(double(rgba.width()) * side / longer)));
    const int height = std::max(1, int(std::lround(double(rgba.height()) * side / longer)));
    const imaging::RasterImage scaled = side == longer ? rgba : imaging::resize_lanczos(rgba, width, height);
    imaging::RasterImage square(imaging::Mode::RGBA, side, side);
    for (int y = 0; y < height; ++y)
        std::memcpy(square.mutable_row((side - height) / 2 + y) + 4 * ((side - width) / 2), scaled.const_row(y),
                    scaled.row_bytes());
    return square;
}

// `bytes` with `values` written over it from offset `at` on.
inline std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at,
                                         std::initializer_list<std::uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + std::ptrdiff_t(at));
    return bytes;
}

// A damaged file, and a part of the message that opening it must fail with.
struct DamageCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message_part;
};


}  // namespace icon_test
