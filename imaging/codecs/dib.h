// Device-independent bitmaps: a BITMAPINFOHEADER (or its OS/2 and V2-V5
// relatives), optional channel masks and palette, and the pixel array. BMP files
// hold one behind a 14-byte file header; icon files hold them bare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "imaging/image.h"

namespace imaging {

struct DibOptions {
    // Names the format at the start of error messages ("BMP: ...").
    std::string_view format = "BMP";
    // Where the pixel array starts, counted from the start of the DIB. Absent:
    // right after the header, the masks and the palette (as in icon files).
    std::optional<std::size_t> pixel_offset;
    // Where the DIB starts in its file, so that messages give file offsets.
    std::size_t file_offset = 0;
    // Icons store the colour bitmap and its AND mask under one header whose
    // height is twice the picture's: decode the colour bitmap only.
    bool halve_height = false;
};

struct DibImage {
    // "1" (a black-and-white palette), "P", "RGB" or "RGBA"; info holds
    // "compression", "dpi" when the header gives a resolution, "icc_profile"
    // when a V5 header embeds one.
    RasterImage image;
    // Offset within the DIB just past the colour bitmap: an icon's AND mask
    // starts here.
    std::size_t pixels_end = 0;
};

// Decodes 1, 2, 4 and 8-bit palette bitmaps (uncompressed, RLE4, RLE8), 16 and
// 32-bit ones (5-5-5 or channel masks), 24-bit ones (uncompressed or OS/2
// RLE24), bottom-up or top-down. Pixels that RLE data leaves undefined (skipped
// by a delta, an early end of line or of the bitmap) stay zero: palette index 0,
// or black. A 32-bit BI_RGB bitmap whose fourth bytes are all zero is "RGB",
// otherwise those bytes are its alpha. Truncated or inconsistent data throws an
// Error naming the format and the cause; sizes are checked before allocating.
DibImage decode_dib(std::span<const std::uint8_t> dib, const DibOptions& options = {});

}  // namespace imaging
