#pragma once
// The plain and the AVX2 version of the YCbCr to RGB conversion behind
// ycc_to_rgb, so that tests can hold one against the other.
#include <cstdint>

namespace imaging::jpeg::ycc {

using Convert = void (*)(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                         std::uint8_t* rgb);

// libjpeg's fixed-point conversion, pixel by pixel: the one every other must match.
void convert_plain(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                   std::uint8_t* rgb);

// The AVX2 conversion, or nullptr where the processor has no AVX2.
Convert convert_avx2();

}  // namespace imaging::jpeg::ycc
