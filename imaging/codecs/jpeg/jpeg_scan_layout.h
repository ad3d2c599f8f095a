#pragma once
// Whether the parallel decoder takes a started decompression's scan, and
// the layout it then decodes.
#include <array>
#include <optional>

#include "imaging/codecs/jpeg/jpeg_library.h"
#include "imaging/codecs/jpeg/parallel/jpeg_parallel.h"

namespace imaging::jpeg {

// The Huffman tables a scan uses, one DC and one AC per component.
struct ScanTables {
    std::array<std::optional<HuffmanTable>, 3> dc, ac;
};

// The layout of a decompression whose header has been read when the parallel
// decoder gives exactly what libjpeg would with the settings decoding uses:
// one sequential Huffman scan of 8-bit grey, or YCbCr with 4:4:4, 4:2:2,
// 4:2:0 or 4:4:0 chroma. Its tables point into `tables`.
std::optional<ScanLayout> parallel_layout(const jpeg_decompress_struct& cinfo, ScanTables& tables);

// Whether the picture and the cores this thread may use make the parallel
// decoder pay: on 2 cores it is about as fast as libjpeg alone.
bool parallel_decode_pays(const jpeg_decompress_struct& cinfo);

}  // namespace imaging::jpeg
