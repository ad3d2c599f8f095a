#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "imaging/info.h"

// The EXIF blob as the info map holds it under "exif": the payload of a JPEG
// APP1 marker, that is "Exif\0\0" followed by a TIFF header and its IFDs.
// Formats that store the bare TIFF part (WebP) convert on the way in and out.
namespace imaging::exif {

// The blob with the "Exif\0\0" header, added when `data` starts with the TIFF part.
Bytes with_header(std::span<const std::uint8_t> data);
// The TIFF part of a blob, without the "Exif\0\0" header.
std::span<const std::uint8_t> without_header(std::span<const std::uint8_t> blob);

// The Orientation tag of IFD0, 1..8; 1 when it is absent, out of range or the
// blob cannot be parsed.
int orientation(std::span<const std::uint8_t> blob);

// A copy of the blob whose Orientation tag says 1 (upright). Everything else
// stays byte for byte, so maker notes and unknown tags survive.
Bytes with_orientation_reset(std::span<const std::uint8_t> blob);

// The blob as a new file should carry it: Orientation 1, since the pixels
// written are upright, and, when `dpi` is given and the blob has the tags, that
// resolution in inches, so that no reader finds the old one. Edited in place.
Bytes for_writing(std::span<const std::uint8_t> blob, const std::optional<NumberPair>& dpi);

// Dots per inch from XResolution, YResolution and ResolutionUnit (inch when
// absent, centimetres converted); absent when the blob holds no usable resolution.
std::optional<NumberPair> resolution_dpi(std::span<const std::uint8_t> blob);

}  // namespace imaging::exif
