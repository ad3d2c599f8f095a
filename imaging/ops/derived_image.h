#pragma once

#include "imaging/image.h"

namespace imaging {

// A new image of the given mode and size that carries the source's palette,
// format and info: what an operation that rearranges or reshapes pixels keeps.
inline RasterImage derived_image(const RasterImage& source, Mode mode, int width, int height,
                                 RasterImage::Fill fill) {
    RasterImage out(mode, width, height, fill);
    out.set_format(source.format());
    out.share_info(source);
    if (mode == source.mode()) out.set_palette(source.palette());
    return out;
}

}  // namespace imaging
