#pragma once

#include <optional>
#include <string_view>

#include "imaging/info.h"

namespace imaging::png {

// The bytes of a legacy "Raw profile type NAME" text chunk, as ImageMagick
// and exiftool write them: a line with the profile's name, a line with its
// length in bytes, then that many bytes as hexadecimal digits over any number
// of lines. Absent when the text does not hold a whole, well-formed profile.
std::optional<Bytes> decode_raw_profile(std::string_view text);

}  // namespace imaging::png
