#pragma once

// PNG's text chunks (tEXt, zTXt, iTXt) as the info map holds them: each under
// "text:KEYWORD" as UTF-8, the XMP packet of the "XML:com.adobe.xmp" iTXt under
// "xmp" (xmp.h). tEXt and zTXt hold Latin-1, converted on the way in and out.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/info.h"

namespace imaging::png {

inline constexpr std::string_view kTextKeyPrefix = "text:";
// The longest text kept from a file; longer ones (a compressed chunk that
// inflates to megabytes is a bomb more often than a caption) are dropped.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

// Every text kept from a file, at most this much together.
inline constexpr std::size_t kMaxTextTotal = std::size_t{16} << 20;

// The texts of a file's text chunks, as read so far.
struct TextChunks {
    InfoMap entries;                      // "text:KEYWORD" (the first of several with one keyword) and "xmp"
    std::optional<std::string> raw_exif;  // the first "Raw profile type exif" or "APP1" text
    std::size_t kept_bytes = 0;
};

// Reads one tEXt, zTXt or iTXt chunk's data into `chunks`: XMP as "xmp", the
// legacy raw EXIF profiles as raw_exif, every other text as "text:KEYWORD".
// Compressed text is inflated only up to its cap, so a bomb costs no more;
// a text past its cap or the total, or a damaged chunk, is left out.
void read_text_chunk(std::string_view type, std::span<const std::uint8_t> data, TextChunks& chunks);

// Appends a chunk for the info map's "xmp" (an uncompressed iTXt, as XMP
// readers expect) and one for each "text:" entry: tEXt where Latin-1 holds the
// text, else iTXt, each compressed when longer than a short caption.
void append_text_chunks(std::vector<std::uint8_t>& out, const InfoMap& info);

}  // namespace imaging::png
