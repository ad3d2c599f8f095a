#pragma once

#include "imaging/image.h"
#include "imaging/ops/pack.h"

namespace imaging {

// The picture as the window shows it, as "RGB": "RGBA" composited onto
// white through its alpha, "RGB" itself, every other mode converted to "RGB"
// with any transparency it carries ("LA", a palette's) left out.
RasterImage display_image(const RasterImage& image);

// The same picture packed as pack_rgb packs it, made with as few passes and
// copies as each mode allows: "RGBA" flattened as it is packed, "RGB" shared
// where its rows lie end to end.
PackedBytes display_bytes(const RasterImage& image);

}  // namespace imaging
