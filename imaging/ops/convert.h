#pragma once

#include "imaging/image.h"

namespace imaging {

// The image in another mode by the standard conversions:
//   to "L":    ITU-R 601-2 luma, L = (R*299 + G*587 + B*114) / 1000, rounded
//   to "RGB":  grey replicated; "P" through its palette; "CMYK" as
//              R = (255 - C) * (255 - K) / 255 ... rounded; alpha dropped
//   to "RGBA": as "RGB" with alpha 255, except "LA" and "RGBA" keep theirs and
//              "P" takes its "transparency" (an index or per-index alphas)
//   "I;16" scaled to 8 bits (round(v * 255 / 65535)), "I" clipped to 0..255, "F" clipped and rounded.
// Converting to the image's own mode returns a copy that shares its pixels.
// Format and info are carried over; "transparency" is dropped once applied.
// Other targets are supported where a decoder or encoder needs them ("1", "P"
// with a grey palette, "CMYK", "LA", "I;16"); any other pair fails with an Error.
// Precisely: every mode converts to "1", "L", "LA", "RGB", "RGBA", "CMYK",
// "I;16", "I" and "F" (colour reaches the one-band modes through its luma;
// "1" is luma >= 128; "CMYK" is C = 255 - R ... with no black; 8-bit grey
// reaches "I;16" as v * 257 and "I"/"F" unscaled). Only "1" and "L" convert
// to "P", whose palette is then the 256 greys. An "L" image whose
// "transparency" is an integer gets alpha 0 at that grey in "LA"/"RGBA".
RasterImage convert(const RasterImage& image, Mode target);

// Rows [top, bottom) of the image in another mode (in its own mode: a copy of
// those rows): convert() of that band, without a copy of the band first.
RasterImage convert_rows(const RasterImage& image, Mode target, int top, int bottom);

}  // namespace imaging
