// The classic Mac OS icon entries: 1-bit icons with their mask (ICN#, ics#,
// icm#, ich#), and 4- and 8-bit icons in the system palettes (icl4, ics4 ...,
// icl8, ics8 ...) that take their transparency from the 1-bit entry of the
// same size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/image.h"

namespace imaging::icns {

// Bytes of a legacy icon's pixel data (without the mask half of a 1-bit entry).
std::size_t legacy_pixel_bytes(int bits, int width, int height);

// Decodes to "RGBA". `mask_bits` (1 = opaque, rows of width / 8 bytes) makes
// pixels transparent; without it the icon is opaque. Short data is an Error.
RasterImage decode_legacy(int bits, int width, int height, std::span<const std::uint8_t> pixels,
                          std::optional<std::span<const std::uint8_t>> mask_bits, const std::string& where);

}  // namespace imaging::icns
