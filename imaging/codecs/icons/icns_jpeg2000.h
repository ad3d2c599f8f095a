// JPEG 2000 entries of ICNS files (macOS 10.5 and later may store any image
// entry so), decoded through OpenJPEG from memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging::icns {

// A JP2 file or a bare JPEG 2000 codestream (FF 4F FF 51).
bool starts_with_jpeg2000_signature(std::span<const std::uint8_t> bytes);

// Decodes grey, grey + alpha, RGB or RGBA components of up to 16 bits to
// "RGBA". Failures throw an Error beginning with `where`.
RasterImage decode_jpeg2000(std::span<const std::uint8_t> bytes, const std::string& where, const Limits& limits);

// The picture's size from the stream's header, with the same checks.
FrameSize jpeg2000_size(std::span<const std::uint8_t> bytes, const std::string& where, const Limits& limits);

}  // namespace imaging::icns
