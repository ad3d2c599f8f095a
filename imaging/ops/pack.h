#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace imaging {

// The pixels of an "RGB" image as R, G, B bytes, rows of exactly width * 3
// bytes with no padding, top to bottom. Other modes are an Error.
std::vector<std::uint8_t> pack_rgb(const RasterImage& image);

}  // namespace imaging
