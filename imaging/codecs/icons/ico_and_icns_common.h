// Pieces the ICO and ICNS codecs share: their PNG payloads and the icon set
// both writers derive from one picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging::icon {

// A PNG stream embedded in an icon file, decoded to "RGBA". Failures name the
// container (`format`, "ICO" or "ICNS") and the frame.
RasterImage decode_png_payload(std::span<const std::uint8_t> bytes, std::string_view format, int frame,
                               const Limits& limits);
// The header of that picture, read without decoding it.
FrameHeader png_payload_header(std::span<const std::uint8_t> bytes, std::string_view format, int frame,
                               const Limits& limits);

// The bytes of a PNG file holding `image`.
std::vector<std::uint8_t> encode_png_payload(const RasterImage& image, std::string_view format);

bool starts_with_png_signature(std::span<const std::uint8_t> bytes);

// The size a PNG payload's header gives, without decoding it; absent when the
// header is cut short.
std::optional<FrameSize> png_payload_size(std::span<const std::uint8_t> bytes);

// The "RGBA" picture as a square icon of `side` pixels: resampled with
// Lanczos so that its longer side is `side` (not resampled when it already
// is), then centred on a transparent square. Resampling before padding keeps
// the memory to the picture's own size, however long and thin it is.
RasterImage icon_at_side(const RasterImage& rgba, int side);

}  // namespace imaging::icon
