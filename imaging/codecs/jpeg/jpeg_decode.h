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
                        bool* parallel_used = nullptr, const Limits& limits = imaging::limits());

// An "L" or "RGB" picture as a baseline JPEG at quality 90, with luma sampled
// `luma_h` x `luma_v` times the chroma and a restart marker every
// `restart_interval` MCUs (0: none): pictures in each layout the parallel
// decoder takes.
Bytes encode_sampled(const RasterImage& image, int luma_h, int luma_v, unsigned restart_interval);

// The header of that picture, from the markers before its first scan.
FrameHeader read_jpeg_header(std::span<const std::uint8_t> bytes, const Limits& limits = imaging::limits());

}  // namespace imaging::jpeg
