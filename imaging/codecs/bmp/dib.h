// Device-independent bitmaps: a BITMAPINFOHEADER (or its OS/2 and V2-V5
// relatives), optional channel masks and palette, and the pixel array. BMP files
// hold one behind a 14-byte file header; icon files hold them bare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging {

// Header values both the readers and the BMP and ICO writers use.
inline constexpr std::uint32_t kDibInfoHeaderSize = 40;      // BITMAPINFOHEADER
inline constexpr std::uint32_t kDibBitfields = 3;            // compression: channel masks follow the header
inline constexpr std::uint32_t kDibEmbeddedProfile = 0x4D424544;  // 'MBED': a V5 header's ICC profile

// Bytes of one stored row of `width` pixels at `bits` per pixel: rows are padded to 32 bits.
constexpr std::uint64_t dib_row_stride(std::uint64_t width, std::uint64_t bits) { return (width * bits + 31) / 32 * 4; }

struct DibOptions {
    // Names the format at the start of error messages ("BMP: ...").
    std::string_view format = "BMP";
    // Where the pixel array starts, counted from the start of the DIB: from a
    // BMP file header, or past an icon's colour table.
    std::size_t pixel_offset = 0;
    // Where the DIB starts in its file, so that messages give file offsets.
    std::size_t file_offset = 0;
    // Icons store the colour bitmap and its AND mask under one header whose
    // height is twice the picture's: decode the colour bitmap only.
    bool halve_height = false;
    // Icons take the fourth byte of a 32-bit bitmap without channel masks as
    // alpha (unless it is zero everywhere); bitmap files only where a mask says so.
    bool fourth_byte_is_alpha = false;
    // The read's size limits.
    Limits limits = imaging::limits();
};

struct DibImage {
    // "1" (a black-and-white palette), "P", "RGB" or "RGBA"; info holds
    // "compression", "dpi" when the header gives a resolution, "icc_profile"
    // when a V5 header embeds one.
    RasterImage image;
    // Offset within the DIB past the colour bitmap and any colour profile
    // the header points to: an icon's AND mask can only start here.
    std::size_t data_end = 0;
};

// Decodes 1, 2, 4 and 8-bit palette bitmaps (uncompressed, RLE4, RLE8), 16 and
// 32-bit ones (5-5-5 or channel masks), 24-bit ones (uncompressed or OS/2
// RLE24), bottom-up or top-down. Pixels that RLE data leaves undefined (skipped
// by a delta, an early end of line or of the bitmap) stay zero: palette index 0,
// or black. A 32-bit bitmap has alpha where its header declares an alpha mask
// (bit fields, or the alpha mask of a V3 to V5 header), at that mask's width;
// without one its fourth byte is padding (but see fourth_byte_is_alpha).
// Header sizes no writer uses, if at least 40, are read as the largest known
// header they cover; a pixel offset inside the palette the header declares is
// taken to mean the pixels follow it, when the file holds them there. Truncated or inconsistent data throws an
// Error naming the format and the cause; sizes are checked before allocating.
DibImage decode_dib(std::span<const std::uint8_t> dib, const DibOptions& options = {});

// The mode, size and info of that picture, from the headers and the palette
// (where fourth bytes may be alpha, they are scanned for the mode): the same
// checks, but the pixel data is not decoded and may be damaged or cut short.
FrameHeader dib_header(std::span<const std::uint8_t> dib, const DibOptions& options = {});

// The fields of a BITMAPINFOHEADER as writers set them (one plane, the
// "important colours" count 0). A larger `size` announces a later header
// version, whose further fields the caller appends.
struct DibHeader {
    std::uint32_t size = kDibInfoHeaderSize;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // bottom-up; icons double it to cover the AND mask
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t image_bytes = 0;
    std::uint32_t x_pixels_per_metre = 0;
    std::uint32_t y_pixels_per_metre = 0;
    std::uint32_t colours_used = 0;
};

// Appends the 40 bytes of `header`, little-endian.
void append_dib_header(std::vector<std::uint8_t>& out, const DibHeader& header);

}  // namespace imaging
