#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.h"

namespace imaging::png {

// Rows shorter than this (a picture a pixel or two across) are left
// unfiltered, where a filter byte among every few samples costs more than
// filtering saves (a 1 x 67M grey column, a ramp with noise: 13 % smaller),
// and their strips are deflated with level 4's shorter match search: such
// rows repeat everywhere, and level 6 follows up to 128 earlier candidates at
// each byte (on that column, 4.6 times level 4's work for 3 % less).
constexpr std::size_t kNarrowRowBytes = 8;

// The scanlines of a picture as PNG stores them (packed, big-endian samples).
struct Scanlines {
    int height = 0;
    std::size_t row_bytes = 0;
    // Bytes of one whole pixel, at least 1: the distance the Sub, Average and
    // Paeth filters look back.
    int pixel_bytes = 1;
    // Choose a filter per row; off for palette and sub-byte rows, which
    // compress better unfiltered, and for narrow rows (kNarrowRowBytes).
    bool adaptive_filters = true;
    // Row y's bytes: either a pointer into the picture or `scratch` (row_bytes
    // long) filled by the call. Called from several threads at once.
    std::function<const std::uint8_t*(int y, std::uint8_t* scratch)> row;
};

// Appends one chunk: length, type, data, CRC.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data);

// Writes the IDAT chunks of the filtered, compressed scanlines: one zlib
// stream made of strips compressed in parallel (each ended as a sync flush
// ends it, so they join like one stream), one chunk or more per strip.
void write_image_data(ByteSink& out, const Scanlines& scanlines);

}  // namespace imaging::png
