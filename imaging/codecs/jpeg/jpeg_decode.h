#pragma once
// The JPEG decoder's entry, with the choice of path open to tests.
#include <cstdint>
#include <span>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging::jpeg {

enum class Decoder {
    Automatic,    // on several cores where the file and the machine allow it
    LibjpegOnly,  // libjpeg alone, on one core
    Parallel,     // on several cores wherever the file allows it, in the given number of parts
};

// Decodes a JPEG file's picture (as the JPEG codec opens it). `parallel_used`,
// when given, says whether the parallel decoder made the picture.
RasterImage decode_jpeg(std::span<const std::uint8_t> bytes, Decoder decoder, int parts = 0,
                        bool* parallel_used = nullptr);

// The header of that picture, from the markers before its first scan.
FrameHeader read_jpeg_header(std::span<const std::uint8_t> bytes);

}  // namespace imaging::jpeg
