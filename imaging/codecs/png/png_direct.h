#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/codecs/file_window.h"
#include "imaging/image.h"

namespace imaging::png {

// The run of IDAT chunks of a file whose rows hold the decoded image's
// samples: not interlaced, no tRNS for libpng to expand into alpha, and
// 8-bit samples (grey, grey and alpha, palette, RGB, RGBA) or 16-bit ones
// (grey, kept as "I;16"; grey and alpha, RGB and RGBA, narrowed to 8 bits).
struct DirectImageData {
    std::size_t begin = 0;  // offset of the first IDAT chunk's length field
    std::size_t end = 0;    // offset just past the last IDAT chunk of the run
    int sample_bytes = 1;   // 2 for 16-bit samples, big-endian in the file
};

// Where any file's image data lies, and whether it has a tRNS chunk; nullopt
// for a chunk list that is damaged, cut short or has a second run of IDAT
// chunks, which libpng reads and reports.
struct ChunkList {
    DirectImageData image_data;
    bool has_transparency = false;
};
std::optional<ChunkList> find_image_data(FileWindow& file);

// Where such a file's image data lies; nullopt for any other layout, and for
// a chunk list that is damaged or cut short, which libpng reads and reports.
std::optional<DirectImageData> find_direct_image_data(std::span<const std::uint8_t> file);

// Inflates the image data in one libdeflate call (a large picture: a band of
// rows at a time) and unfilters it into the rows of `image` (allocated by the
// caller with the decoded mode and size); 16-bit samples are unfiltered in
// place, then narrowed by round(v * 255 / 65535), or for "I;16" put in the
// machine's byte order.
// False, with the rows in an unknown state, when the data is not exactly what
// the header promises (a bad CRC or zlib stream, too little or too much
// data, an unknown filter): libpng then decodes the file and reports it.
bool read_direct_image_data(std::span<const std::uint8_t> file, const DirectImageData& where,
                            RasterImage& image);

// An IDAT chunk holding an empty zlib stream. libpng is given the file with
// this in place of the image data, so that it still reads every chunk around
// the data and finds its end at once.
std::span<const std::uint8_t> empty_idat_chunk();

}  // namespace imaging::png
