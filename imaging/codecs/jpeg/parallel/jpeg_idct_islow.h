#pragma once
// What the plain and the AVX2 version of the inverse DCT share: libjpeg's
// islow constants and the bounds past which inverse_dct gives up, and a way
// to reach either version, so that tests can hold one against the other.
#include <cstddef>
#include <cstdint>

namespace imaging::jpeg::islow {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int kPass1Shift = kConstBits - kPass1Bits;
constexpr int kPass2Shift = kConstBits + kPass1Bits + 3;
constexpr std::int32_t k0_298631336 = 2446, k0_390180644 = 3196, k0_541196100 = 4433, k0_765366865 = 6270,
                       k0_899976223 = 7373, k1_175875602 = 9633, k1_501321110 = 12299, k1_847759065 = 15137,
                       k1_961570560 = 16069, k2_053119869 = 16819, k2_562915447 = 20995, k3_072711026 = 25172;

// Inputs of either pass within this bound keep every intermediate of the
// transform within 32 bits (below 2^30); real pictures stay far below it.
constexpr std::int32_t kLargestInput = 16383;
// libjpeg wraps samples past this range where its vector code clamps.
constexpr std::int32_t kLowestSample = -512, kHighestSample = 511;

using Transform = bool (*)(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out,
                           std::size_t stride);

// The portable transform, which every other must match byte for byte.
bool transform_plain(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out, std::size_t stride);

// The AVX2 transform, or nullptr where the processor has no AVX2.
Transform transform_avx2();

}  // namespace imaging::jpeg::islow
