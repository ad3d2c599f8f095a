// The picture converted to what an encoder stores as it is: each codec
// declares its format's layouts (Codec::stores) and its encoder hands every
// picture through stored_form() first, so that it takes any mode it can
// represent.
#pragma once

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging {

// The image in the nearest layout the format stores, or the image itself when
// it stores its mode. Nearest keeps what the format can hold of depth, alpha
// and palette, and shows what the display conversion shows:
//   "1"              "L", else "RGB"
//   "L"              "RGB"
//   "I;16"           "L" (the display's 8 bits), else "RGB"
//   "I", "F"         "I;16" of the display's 8 bits (v * 257), else as "I;16"
//   "CMYK"           "RGB" (the library's conversion)
//   "LA"             "RGBA"
//   "P"              with transparency "RGBA", without "RGB"
// and anything a format still lacks becomes "RGBA". A picture whose alpha the
// format cannot hold in any layout ("RGBA", "LA" or a palette with
// transparency as JPEG) throws AlphaWouldBeLost.
RasterImage stored_form(const RasterImage& image, const Codec& codec);

// A "P" image with pixels that its "transparency" makes less than opaque.
bool has_palette_transparency(const RasterImage& image);

}  // namespace imaging
