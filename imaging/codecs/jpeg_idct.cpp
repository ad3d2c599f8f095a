/*
 * Turns a block of quantised coefficients into 8 x 8 samples with two passes of a one-dimensional
 * integer transform. The first pass dequantises and transforms the columns into a workspace that
 * keeps 2 extra fraction bits; the second transforms its rows, removes all scaling, adds 128 and
 * clamps. Either pass stops with false when a value leaves its range.
 */
#include "imaging/codecs/jpeg_idct.h"

#include <algorithm>

namespace imaging::jpeg {

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int64_t k0_298631336 = 2446, k0_390180644 = 3196, k0_541196100 = 4433, k0_765366865 = 6270,
                       k0_899976223 = 7373, k1_175875602 = 9633, k1_501321110 = 12299, k1_847759065 = 15137,
                       k1_961570560 = 16069, k2_053119869 = 16819, k2_562915447 = 20995, k3_072711026 = 25172;

// Rounds to nearest with halves going up: for n = 11, 3072 (1.5) gives 2 and -3072 (-1.5) gives
// -1.
constexpr std::int64_t descale(std::int64_t x, int n) { return (x + (std::int64_t{1} << (n - 1))) >> n; }

bool fits_16_bits(std::int64_t v) { return v >= -32768 && v <= 32767; }

// One 8-point pass of the transform over in[0], in[step], ... in[7 * step];
// out[i * out_step] gets the results before descaling.
void idct_1d(const std::int64_t* in, std::int64_t (&out)[8]) {
    // The even part: inputs 2 and 6 are rotated with three multiplications instead of four, while
    // 0 and 4 are only scaled by 2^13 to match the constants.
    std::int64_t z2 = in[2], z3 = in[6];
    std::int64_t z1 = (z2 + z3) * k0_541196100;
    std::int64_t tmp2 = z1 + z3 * -k1_847759065;
    std::int64_t tmp3 = z1 + z2 * k0_765366865;
    std::int64_t tmp0 = (in[0] + in[4]) * (std::int64_t{1} << kConstBits);
    std::int64_t tmp1 = (in[0] - in[4]) * (std::int64_t{1} << kConstBits);
    const std::int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    // The odd part. The sums z1 to z4 and the shared product z5 must be formed from the plain
    // inputs, before tmp0 to tmp3 are scaled in place.
    tmp0 = in[7];
    tmp1 = in[5];
    tmp2 = in[3];
    tmp3 = in[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    std::int64_t z4 = tmp1 + tmp3;
    const std::int64_t z5 = (z3 + z4) * k1_175875602;
    tmp0 *= k0_298631336;
    tmp1 *= k2_053119869;
    tmp2 *= k3_072711026;
    tmp3 *= k1_501321110;
    z1 *= -k0_899976223;
    z2 *= -k2_562915447;
    z3 = z3 * -k1_961570560 + z5;
    z4 = z4 * -k0_390180644 + z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;

    // Outputs i and 7 - i share an even part and differ in the sign of the odd one. Results are
    // still 2^13 too large; the caller descales them.
    out[0] = tmp10 + tmp3;
    out[7] = tmp10 - tmp3;
    out[1] = tmp11 + tmp2;
    out[6] = tmp11 - tmp2;
    out[2] = tmp12 + tmp1;
    out[5] = tmp12 - tmp1;
    out[3] = tmp13 + tmp0;
    out[4] = tmp13 - tmp0;
}

}  // namespace

bool inverse_dct(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out, std::size_t stride) {
    std::int64_t workspace[64];
    for (int column = 0; column < 8; ++column) {
        std::int64_t in[8];
        bool ac_zero = true;
        for (int row = 0; row < 8; ++row) {
            in[row] = std::int64_t(block[row * 8 + column]) * quant[row * 8 + column];
            // A failure in this pass leaves `out` untouched; one in the row pass may come after
            // earlier samples are written.
            if (!fits_16_bits(in[row])) return false;
            if (row != 0 && in[row] != 0) ac_zero = false;
        }
        // With only in[0] set, the full pass gives in[0] * 8192 for each row, and descaling by 11
        // bits makes that in[0] * 4 exactly.
        if (ac_zero) {
            // libjpeg's shortcut gives the same values as the full pass.
            for (int row = 0; row < 8; ++row) workspace[row * 8 + column] = in[0] * (1 << kPass1Bits);
        } else {
            std::int64_t result[8];
            idct_1d(in, result);
            for (int row = 0; row < 8; ++row)
                workspace[row * 8 + column] = descale(result[row], kConstBits - kPass1Bits);
        }
        for (int row = 0; row < 8; ++row)
            if (!fits_16_bits(workspace[row * 8 + column])) return false;
    }
    for (int row = 0; row < 8; ++row) {
        std::int64_t result[8];
        idct_1d(workspace + row * 8, result);
        std::uint8_t* samples = out + std::size_t(row) * stride;
        for (int i = 0; i < 8; ++i) {
            // Removes 13 bits of constant scale, 2 from the first pass and 3 for the factor of 8
            // of the two passes together. A lone DC of 80 becomes 320 in the workspace, then 10
            // here, and the sample is 138.
            const std::int64_t value = descale(result[i], kConstBits + kPass1Bits + 3);
            if (value < -512 || value > 511) return false;
            samples[i] = std::uint8_t(std::clamp<std::int64_t>(value + 128, 0, 255));
        }
    }
    return true;
}

}  // namespace imaging::jpeg
