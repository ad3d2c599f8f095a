// Pieces the ICO and ICNS codecs share: their PNG payloads and the icon set
// both writers derive from one picture.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/image.h"

namespace imaging::icon {

// A PNG stream embedded in an icon file, decoded to "RGBA". Failures name the
// container (`format`, "ICO" or "ICNS") and the frame.
RasterImage decode_png_payload(std::span<const std::uint8_t> bytes, std::string_view format, int frame);

// The bytes of a PNG file holding `image`.
std::vector<std::uint8_t> encode_png_payload(const RasterImage& image, std::string_view format);

bool starts_with_png_signature(std::span<const std::uint8_t> bytes);

// The picture in "RGBA", centred on a transparent square of its longer side
// (unchanged when already square), so every icon size keeps its proportions.
RasterImage square_rgba(const RasterImage& image);

// A square "RGBA" picture at `side` pixels, resampled with Lanczos when its
// size differs.
RasterImage icon_at_side(const RasterImage& square, int side);

}  // namespace imaging::icon
