#pragma once

// PNG's text chunks (tEXt, zTXt, iTXt) as the info map holds them: each under
// "text:KEYWORD" as UTF-8, the XMP packet of the "XML:com.adobe.xmp" iTXt under
// "xmp" (xmp.h). tEXt and zTXt hold Latin-1, converted on the way in and out.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/info.h"

namespace imaging::png {

inline constexpr std::string_view kTextKeyPrefix = "text:";
// The longest text kept from a file; longer ones (a compressed chunk that
// inflates to megabytes is a bomb more often than a caption) are dropped.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

// One text chunk as libpng gives it, after decompression.
struct TextChunk {
    std::string_view keyword;
    std::string_view text;
    bool international = false;  // iTXt: UTF-8; else Latin-1
};

// Adds the chunk to the info map: XMP as "xmp", the legacy raw EXIF profiles
// not at all (they are read as EXIF), every other text as "text:KEYWORD"
// (the first of several with one keyword). Oversized texts are left out.
void keep_text(InfoMap& info, const TextChunk& chunk);

// Appends a chunk for the info map's "xmp" (an uncompressed iTXt, as XMP
// readers expect) and one for each "text:" entry: tEXt where Latin-1 holds the
// text, else iTXt, each compressed when longer than a short caption.
void append_text_chunks(std::vector<std::uint8_t>& out, const InfoMap& info);

}  // namespace imaging::png
