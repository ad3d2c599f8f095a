#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace imaging {

// How many times an animation plays (0: for ever), from the "loop" its frame
// carries as its own format counts it: a GIF's NETSCAPE count is the repeats
// after the first play (a GIF without one plays once), a WebP's every play,
// as libwebp's gif2webp converts them. Frames of any other format play once.
std::int64_t plays_of(const RasterImage& frame);

}  // namespace imaging
