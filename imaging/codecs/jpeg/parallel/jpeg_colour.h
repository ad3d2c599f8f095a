#pragma once
// The last steps of libjpeg's decode, with its exact arithmetic: "fancy"
// (triangle filter) chroma upsampling with its alternating rounding biases
// and edge replication, and its fixed-point YCbCr to RGB tables.
#include <cstdint>

namespace imaging::jpeg {

// Doubles a row of `width` (more than 2) samples horizontally into 2 * width.
void upsample_h2v1(const std::uint8_t* in, int width, std::uint8_t* out);

// One output row of 2:1 x 2:1 upsampling: `nearer` is the chroma row the
// output row lies in, `further` the one above (upper output row) or below
// (lower one), replicated at the picture's top and bottom edges.
void upsample_h2v2(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out);

// One output row of 1:1 x 2:1 upsampling of `width` samples, as above;
// `upper` says whether `further` is the row above.
void upsample_h1v2(const std::uint8_t* nearer, const std::uint8_t* further, bool upper, int width,
                   std::uint8_t* out);

// Converts `width` pixels of full-size Y, Cb and Cr rows into packed RGB.
void ycc_to_rgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                std::uint8_t* rgb);

}  // namespace imaging::jpeg
