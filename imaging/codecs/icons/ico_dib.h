// The device-independent bitmaps inside ICO entries: a BITMAPINFOHEADER (or a
// later version), the colour ("XOR") bitmap and the 1-bit AND mask, stored
// bottom-up with the header's height doubled to cover both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging::ico {

// Decodes one entry's bitmap to "RGBA" through the shared bitmap reader, from
// the bytes the file holds from the entry's start on and the size its
// directory line gives (a size too small for the bitmap is read past). Bit
// depths 1, 4, 8 (palette), 24 and 32, uncompressed. The AND mask gives
// transparency unless a 32-bit bitmap carries an alpha channel (any alpha byte
// non-zero). The mask is read only from the entry's bytes after the pixels and
// after any colour profile the header points to; where it has no room there,
// the entry has none and is opaque. Truncated or inconsistent data throws an
// Error "ICO: frame <n> ...".
RasterImage decode_entry_bitmap(std::span<const std::uint8_t> to_file_end, std::size_t directory_size, int frame,
                                const Limits& limits);
// The header of that picture: "RGBA" of the bitmap's size, with no info; the
// same header checks, the pixels and mask not read.
FrameHeader entry_bitmap_header(std::span<const std::uint8_t> to_file_end, std::size_t directory_size, int frame,
                                const Limits& limits);

// A 32-bit BITMAPINFOHEADER bitmap of an "RGBA" image with its AND mask
// (set where alpha is 0), as desktop icon tools write the entries below 256.
std::vector<std::uint8_t> encode_dib(const RasterImage& rgba);

}  // namespace imaging::ico
