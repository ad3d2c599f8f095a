#pragma once
// libjpeg's accurate integer inverse DCT ("islow"), with its rounding and its
// range limiting, so that samples match libjpeg's to the bit.
#include <cstddef>
#include <cstdint>

namespace imaging::jpeg {

// Dequantises the 64 coefficients of `block` (natural order) by `quant` and
// writes 8 rows of 8 samples at `out`, `stride` bytes apart. Returns false
// where some value leaves the range in which libjpeg's plain and vector
// versions agree (a dequantised value or a first-pass result beyond 14 bits,
// or a sample more than 384 past the 0..255 range), which only crafted data
// reaches; the caller then leaves the file to libjpeg.
bool inverse_dct(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out, std::size_t stride);

// The same for a block whose AC coefficients are all zero, given its DC.
bool inverse_dct_of_dc(std::int16_t dc, std::uint16_t quant, std::uint8_t* out, std::size_t stride);

}  // namespace imaging::jpeg
