#pragma once

#include "imaging/image.h"

namespace imaging {

// A box in pixel coordinates; right and bottom are exclusive.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The pixels inside the box, an image of (right - left) x (bottom - top).
// Parts of the box outside the picture come out as zero bytes. A box with
// right <= left or bottom <= top is an error.
RasterImage crop(const RasterImage& image, const Box& box);

}  // namespace imaging
