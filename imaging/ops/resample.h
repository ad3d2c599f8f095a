#pragma once

#include "imaging/image.h"

namespace imaging {

// Lanczos (a = 3) resampling to exactly width x height, separable, the kernel
// widened by the scale when reducing. "RGBA" and "LA" are filtered with
// premultiplied alpha; "P" and "1" are converted to "RGB"/"RGBA" or "L"
// first; 16-bit and float modes keep their precision. Uses several cores
// inside the call. Sizes below 1 or past limits() are an Error.
// The result is in the mode filtered: "P" comes out "RGBA" when it carries
// "transparency", else "RGB"; "1" comes out "L". "I;16", "I" and "F" are
// filtered in float (so "I" keeps 24 bits of precision). Format and info are
// carried over.
RasterImage resize_lanczos(const RasterImage& image, int width, int height);

}  // namespace imaging
