/*
 * Turns a block of quantised coefficients into 8 by 8 samples. The plain version dequantises, runs
 * the same column transform twice with a transposition after each pass, and stores the rows. Range
 * checks stand between these steps, and all of them come before the first write, so a false result
 * leaves the output untouched. inverse_dct calls the version picked on its first use, while
 * inverse_dct_of_dc works out the single level of a flat block directly.
 */
#include "imaging/codecs/jpeg/parallel/jpeg_idct.h"

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/codecs/jpeg/parallel/jpeg_idct_islow.h"

namespace imaging::jpeg {

using namespace islow;

namespace {

using Block = std::int32_t[8][8];

// The 8-point transform down each of the 8 columns of `in` at once (so that
// the compiler can run the columns side by side), before descaling.
[[gnu::always_inline]] inline void columns(const Block& in, Block& out) {
    for (int c = 0; c < 8; ++c) {
        // The even half: rows 0, 2, 4 and 6 give tmp10..tmp13.
        std::int32_t z2 = in[2][c], z3 = in[6][c];
        std::int32_t z1 = (z2 + z3) * k0_541196100;
        std::int32_t tmp2 = z1 + z3 * -k1_847759065;
        std::int32_t tmp3 = z1 + z2 * k0_765366865;
        // Brings the unmultiplied terms to the same fixed-point scale as the products with the
        // constants.
        std::int32_t tmp0 = (in[0][c] + in[4][c]) * (1 << kConstBits);
        std::int32_t tmp1 = (in[0][c] - in[4][c]) * (1 << kConstBits);
        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

        // The odd half: rows 7, 5, 3 and 1, whose shared products z1..z5 save multiplications.
        tmp0 = in[7][c];
        tmp1 = in[5][c];
        tmp2 = in[3][c];
        tmp3 = in[1][c];
        z1 = tmp0 + tmp3;
        z2 = tmp1 + tmp2;
        z3 = tmp0 + tmp2;
        std::int32_t z4 = tmp1 + tmp3;
        const std::int32_t z5 = (z3 + z4) * k1_175875602;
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

        // Outputs r and 7 - r use the same two terms, once added and once subtracted.
        out[0][c] = tmp10 + tmp3;
        out[7][c] = tmp10 - tmp3;
        out[1][c] = tmp11 + tmp2;
        out[6][c] = tmp11 - tmp2;
        out[2][c] = tmp12 + tmp1;
        out[5][c] = tmp12 - tmp1;
        out[3][c] = tmp13 + tmp0;
        out[4][c] = tmp13 - tmp0;
    }
}

[[gnu::always_inline]] inline bool within(const Block& b, std::int32_t low, std::int32_t high) {
    // Goes through all 64 values without an early exit, a plain minimum and maximum that can run
    // on several values at once.
    std::int32_t smallest = b[0][0], largest = b[0][0];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            smallest = std::min(smallest, b[r][c]);
            largest = std::max(largest, b[r][c]);
        }
    return smallest >= low && largest <= high;
}

// Writes 8 samples, level-shifted and clamped to 0..255.
[[gnu::always_inline]] inline void store_row(const std::int32_t (&values)[8], std::uint8_t* out) {
#ifdef __SSE2__
    const __m128i centre = _mm_set1_epi32(128);
    const __m128i low = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)), centre);
    const __m128i high = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 4)), centre);
    // The two packing steps saturate, which does the clamping: a value of 300 becomes 428 and is
    // stored as 255, and -200 becomes -72 and is stored as 0.
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
#else
    for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(std::clamp(values[i] + 128, 0, 255));
#endif
}

}  // namespace

// Both passes of libjpeg's transform. Its shortcuts for columns and rows
// without AC coefficients give what the full passes give, so none is taken.
bool islow::transform_plain(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out,
                            std::size_t stride) {
    Block in, pass, workspace;
    // The product cannot overflow: 32768 * 65535 is just below 2^31.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) in[r][c] = std::int32_t(block[r * 8 + c]) * quant[r * 8 + c];
    if (!within(in, -kLargestInput, kLargestInput)) return false;
    columns(in, pass);
    // Transposed, so that the second pass also runs down columns.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) workspace[c][r] = (pass[r][c] + (1 << (kPass1Shift - 1))) >> kPass1Shift;
    // The rounded first-pass results are the input of the second pass and must keep to the same
    // limit.
    if (!within(workspace, -kLargestInput, kLargestInput)) return false;
    columns(workspace, pass);
    // pass[i][r] is the sample in row r, column i.
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i) workspace[r][i] = (pass[i][r] + (1 << (kPass2Shift - 1))) >> kPass2Shift;
    // Tested before the clamp in store_row, which would hide a sample that is out of range.
    if (!within(workspace, kLowestSample, kHighestSample)) return false;
    for (int r = 0; r < 8; ++r) store_row(workspace[r], out + std::size_t(r) * stride);
    return true;
}

namespace {

Transform best_transform() {
    // The processor is asked once; later calls reuse the pointer, and a null from transform_avx2
    // means the plain version.
    static const Transform chosen = transform_avx2() ? transform_avx2() : transform_plain;
    return chosen;
}

}  // namespace

bool inverse_dct(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out, std::size_t stride) {
    return best_transform()(block, quant, out, stride);
}

bool inverse_dct_of_dc(std::int16_t dc, std::uint16_t quant, std::uint8_t* out, std::size_t stride) {
    const std::int32_t value = std::int32_t(dc) * quant;
    // The order matters: value * 4 is worked out only once value is known to be small, so it
    // cannot overflow. It is what the first pass would give for a lone DC, hence the same limit.
    if (value < -kLargestInput || value > kLargestInput || value * 4 < -kLargestInput || value * 4 > kLargestInput)
        return false;
    // Both passes in one step, an eighth of the value, rounded. A DC of 10 with quant 16 gives
    // 160, then (640 + 16) >> 5 = 20, and the level is 148.
    const std::int32_t sample = (value * 4 + 16) >> 5;
    if (sample < kLowestSample || sample > kHighestSample) return false;
    const auto level = std::uint8_t(std::clamp(sample + 128, 0, 255));
    // With no AC coefficients all 64 samples are equal.
    for (int r = 0; r < 8; ++r) std::fill_n(out + std::size_t(r) * stride, 8, level);
    return true;
}

}  // namespace imaging::jpeg
