#pragma once

#include "imaging/image.h"

namespace imaging {

// The picture as the window shows it, as "RGB": "RGBA" composited onto
// white through its alpha, "RGB" itself, every other mode converted to "RGB"
// with any transparency it carries ("LA", a palette's) left out.
RasterImage display_image(const RasterImage& image);

}  // namespace imaging
