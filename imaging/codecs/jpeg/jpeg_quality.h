// The quality a JPEG stream was written at, estimated from its luminance
// quantisation table: JPEG files and JPEG-compressed TIFF strips share it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace imaging {

// The quality (1..100) whose scaled standard table is nearest to `luma`
// (natural order), as libjpeg's jpeg_set_quality would have built it.
int estimate_jpeg_quality(std::span<const std::uint16_t, 64> luma);

// The same for the first quantisation table (DQT marker, table 0) in a JPEG
// stream or an abbreviated tables-only one; none when there is none.
std::optional<int> jpeg_stream_quality(std::span<const std::uint8_t> stream);

}  // namespace imaging
