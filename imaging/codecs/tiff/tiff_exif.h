// EXIF in TIFF files. A TIFF file holds EXIF as its own structure: the
// camera's text tags in the image's directory, and the Exif and GPS
// directories that it points to. The info map holds EXIF as the blob JPEG
// files carry (exif.h); these functions move between the two, copying every
// entry of the sub-directories byte for byte in the file's byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/info.h"

namespace imaging::tiff_exif {

inline constexpr std::uint16_t kExifIfdTag = 34665;
inline constexpr std::uint16_t kGpsIfdTag = 34853;

// The blob's IFD0 text tags that a TIFF directory holds as its own
// (ImageDescription, Make, Model, Software, DateTime, Artist, Copyright).
std::vector<std::pair<std::uint16_t, std::string>> text_tags(std::span<const std::uint8_t> blob);

// Which of the Exif and GPS directories the blob has.
std::vector<std::uint16_t> sub_directories(std::span<const std::uint8_t> blob);

// Appends the blob's Exif and GPS directories to a finished classic
// little-endian TIFF file and points its first directory's entries of those
// tags (written beforehand with a placeholder value) at them. Leaves any
// other file as it is.
void append_sub_directories(std::span<const std::uint8_t> blob, std::vector<std::uint8_t>& file);

// The EXIF blob of a TIFF directory at `ifd` (offset in `file`): its text
// tags and its Exif and GPS directories; none when it points at neither.
std::optional<Bytes> blob_of_directory(std::span<const std::uint8_t> file, std::uint64_t ifd);

}  // namespace imaging::tiff_exif
