#pragma once

#include "imaging/image.h"

// Exact rearrangements of pixels: no resampling, every mode, palette, format
// and info carried over (a quarter turn swaps the two "dpi" values, which turn
// with the picture). Pictograms show where the corners go.
namespace imaging {

// AB      CA
// CD  ->  DB
RasterImage rotate90_cw(const RasterImage& image);

// AB      BD
// CD  ->  AC
RasterImage rotate90_ccw(const RasterImage& image);

// AB      DC
// CD  ->  BA
RasterImage rotate180(const RasterImage& image);

// AB      BA
// CD  ->  DC
RasterImage mirror_left_right(const RasterImage& image);

// AB      CD
// CD  ->  AB
RasterImage mirror_top_bottom(const RasterImage& image);

}  // namespace imaging
