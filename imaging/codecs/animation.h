// What the animation encoders (GIF, WebP) share.
#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/image.h"

namespace imaging {

// Throws unless frame n has the animation's size: every frame of an
// animation is its whole canvas.
void check_frame_size(std::string_view format, int n, const RasterImage& frame, int width, int height);

// How many times an animation plays (0: for ever), from the "loop" its frame
// carries as its own format counts it: a GIF's NETSCAPE count is the repeats
// after the first play (a GIF without one plays once), a WebP's every play,
// as libwebp's gif2webp converts them. Frames of any other format play once.
std::int64_t plays_of(const RasterImage& frame);

}  // namespace imaging
