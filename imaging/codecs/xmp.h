// XMP, the XML packet that JPEG (APP1), PNG (iTXt), TIFF (tag 700) and WebP
// (the "XMP " chunk) carry. The info map holds the packet as it is, under "xmp".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "imaging/info.h"

namespace imaging::xmp {

// What starts a JPEG APP1 marker that holds XMP, its terminating NUL included.
inline constexpr std::string_view kJpegSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// The keyword of the PNG iTXt chunk that holds XMP.
inline constexpr std::string_view kPngKeyword = "XML:com.adobe.xmp";
// The largest packet read or written: far above what cameras and editors
// write, and a bound on what a hostile file's compressed chunk may cost.
inline constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

// The packet of a JPEG APP1 marker's payload; none for any other APP1 (EXIF).
std::optional<Bytes> from_jpeg_marker(std::span<const std::uint8_t> payload);

// A copy of the packet whose tiff:Orientation says 1, in its attribute form
// (tiff:Orientation="6") and its element form (<tiff:Orientation>6<...>), so
// that no reader turns pictures already made upright. Everything else stays
// byte for byte.
Bytes with_orientation_reset(std::span<const std::uint8_t> packet);

}  // namespace imaging::xmp
