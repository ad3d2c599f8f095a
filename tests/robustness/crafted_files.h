// Small hand-made files for the robustness suites: each claims or holds far
// more than its bytes suggest.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace crafted {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const Bytes& more);

// A PNG chunk with its length and CRC.
void png_chunk(Bytes& out, const char* type, const Bytes& data);

// A little-endian TIFF whose pages have the given sizes, with one tiny grey strip each.
Bytes tiff_with_pages(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pages);

// A baseline grey JPEG claiming width x height, with two bytes of scan data
// and its end marker (libjpeg's default Huffman tables decode it).
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height);

}  // namespace crafted
