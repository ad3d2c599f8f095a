#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace imaging {

// A new "RGB" image of the given size with every pixel (255, 255, 255). No
// format, no info.
RasterImage white_canvas(int width, int height);

// The image's channels as separate "L" images in the order of the mode name
// (alpha is the fourth band of "RGBA", the last of "LA"). 8-bit modes only.
std::vector<RasterImage> bands(const RasterImage& image);

// Blends `source` onto `canvas` through `mask` ("L" or "1", same size):
// each channel becomes round((source * m + canvas * (255 - m)) / 255), the
// source first converted to the canvas's mode. Returns the new canvas; the
// canvas keeps its format and info. Canvases of mode "L", "LA", "RGB", "RGBA"
// or "CMYK" (alpha bands are blended like the others); other canvases, masks
// of other modes and sizes that differ are an Error.
RasterImage composite(const RasterImage& source, const RasterImage& canvas, const RasterImage& mask);

// "RGBA", "LA" and "P" flattened onto white (through their alpha) as "RGB";
// other modes are returned unchanged.
RasterImage flatten_on_white(const RasterImage& image);

// One row of that flattening: `width` RGBA pixels to RGB, each channel
// round((c * a + 255 * (255 - a)) / 255), as composite() blends.
void flatten_row_on_white(const std::uint8_t* rgba, std::uint8_t* rgb, int width);

}  // namespace imaging
