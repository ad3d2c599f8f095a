// libjpeg's islow transform on AVX2: each pass runs down the 8 columns at
// once, one row of 8 int32 per register, with the very operations of the
// plain version in the same order, so the results are the same to the bit.
#include "imaging/codecs/jpeg/parallel/jpeg_idct_islow.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace imaging::jpeg::islow {

#if defined(__x86_64__) || defined(__i386__)

namespace {

#define ORVELLE_AVX2 gnu::target("avx2"), gnu::always_inline

using Rows = __m256i[8];

[[ORVELLE_AVX2]] inline __m256i times(__m256i x, std::int32_t k) { return _mm256_mullo_epi32(x, _mm256_set1_epi32(k)); }

// The 8-point transform down each column, before descaling, as the plain
// version's columns().
[[ORVELLE_AVX2]] inline void columns(const Rows& in, Rows& out) {
    __m256i z2 = in[2], z3 = in[6];
    __m256i z1 = times(_mm256_add_epi32(z2, z3), k0_541196100);
    __m256i tmp2 = _mm256_add_epi32(z1, times(z3, -k1_847759065));
    __m256i tmp3 = _mm256_add_epi32(z1, times(z2, k0_765366865));
    __m256i tmp0 = _mm256_slli_epi32(_mm256_add_epi32(in[0], in[4]), kConstBits);
    __m256i tmp1 = _mm256_slli_epi32(_mm256_sub_epi32(in[0], in[4]), kConstBits);
    const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
    const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);

    tmp0 = in[7];
    tmp1 = in[5];
    tmp2 = in[3];
    tmp3 = in[1];
    z1 = _mm256_add_epi32(tmp0, tmp3);
    z2 = _mm256_add_epi32(tmp1, tmp2);
    z3 = _mm256_add_epi32(tmp0, tmp2);
    __m256i z4 = _mm256_add_epi32(tmp1, tmp3);
    const __m256i z5 = times(_mm256_add_epi32(z3, z4), k1_175875602);
    tmp0 = times(tmp0, k0_298631336);
    tmp1 = times(tmp1, k2_053119869);
    tmp2 = times(tmp2, k3_072711026);
    tmp3 = times(tmp3, k1_501321110);
    z1 = times(z1, -k0_899976223);
    z2 = times(z2, -k2_562915447);
    z3 = _mm256_add_epi32(times(z3, -k1_961570560), z5);
    z4 = _mm256_add_epi32(times(z4, -k0_390180644), z5);
    tmp0 = _mm256_add_epi32(tmp0, _mm256_add_epi32(z1, z3));
    tmp1 = _mm256_add_epi32(tmp1, _mm256_add_epi32(z2, z4));
    tmp2 = _mm256_add_epi32(tmp2, _mm256_add_epi32(z2, z3));
    tmp3 = _mm256_add_epi32(tmp3, _mm256_add_epi32(z1, z4));

    out[0] = _mm256_add_epi32(tmp10, tmp3);
    out[7] = _mm256_sub_epi32(tmp10, tmp3);
    out[1] = _mm256_add_epi32(tmp11, tmp2);
    out[6] = _mm256_sub_epi32(tmp11, tmp2);
    out[2] = _mm256_add_epi32(tmp12, tmp1);
    out[5] = _mm256_sub_epi32(tmp12, tmp1);
    out[3] = _mm256_add_epi32(tmp13, tmp0);
    out[4] = _mm256_sub_epi32(tmp13, tmp0);
}

// Rounds and shifts right by `shift` and turns rows into columns.
template <int shift>
[[ORVELLE_AVX2]] inline void descale_transposed(const Rows& in, Rows& out) {
    const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
    Rows d;
    for (int r = 0; r < 8; ++r) d[r] = _mm256_srai_epi32(_mm256_add_epi32(in[r], half), shift);
    // Pairs of rows, then quads, each within 128-bit halves; then the halves.
    __m256i pair[8], quad[8];
    for (int r = 0; r < 8; r += 2) {
        pair[r] = _mm256_unpacklo_epi32(d[r], d[r + 1]);
        pair[r + 1] = _mm256_unpackhi_epi32(d[r], d[r + 1]);
    }
    for (int r = 0; r < 8; r += 4) {
        quad[r] = _mm256_unpacklo_epi64(pair[r], pair[r + 2]);
        quad[r + 1] = _mm256_unpackhi_epi64(pair[r], pair[r + 2]);
        quad[r + 2] = _mm256_unpacklo_epi64(pair[r + 1], pair[r + 3]);
        quad[r + 3] = _mm256_unpackhi_epi64(pair[r + 1], pair[r + 3]);
    }
    for (int c = 0; c < 4; ++c) {
        out[c] = _mm256_permute2x128_si256(quad[c], quad[c + 4], 0x20);
        out[c + 4] = _mm256_permute2x128_si256(quad[c], quad[c + 4], 0x31);
    }
}

// Whether every value lies within -bound..bound.
[[ORVELLE_AVX2]] inline bool within(const Rows& b, std::int32_t bound) {
    __m256i largest = _mm256_abs_epi32(b[0]);
    for (int r = 1; r < 8; ++r) largest = _mm256_max_epi32(largest, _mm256_abs_epi32(b[r]));
    return _mm256_testz_si256(_mm256_cmpgt_epi32(largest, _mm256_set1_epi32(bound)),
                              _mm256_set1_epi32(-1)) != 0;
}

// Whether every value lies within kLowestSample..kHighestSample: a range of
// 2^10 values, so the ones offset into 0..1023 have no higher bit set.
static_assert(kHighestSample - kLowestSample == 1023);
[[ORVELLE_AVX2]] inline bool within_samples(const Rows& b) {
    const __m256i offset = _mm256_set1_epi32(-kLowestSample);
    __m256i bits = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) bits = _mm256_or_si256(bits, _mm256_add_epi32(b[r], offset));
    return _mm256_testz_si256(bits, _mm256_set1_epi32(~1023)) != 0;
}

// Writes the 8 rows, level-shifted and clamped to 0..255, 8 bytes each.
[[ORVELLE_AVX2]] inline void store(const Rows& rows, std::uint8_t* out, std::size_t stride) {
    const __m256i centre = _mm256_set1_epi32(128);
    // Packing works within 128-bit halves: bytes of 4 rows come out as the
    // left halves of rows 0..3, then the right halves; the permutation puts
    // each row's halves together.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int r = 0; r < 8; r += 4) {
        const __m256i words0 = _mm256_packs_epi32(_mm256_add_epi32(rows[r], centre),
                                                  _mm256_add_epi32(rows[r + 1], centre));
        const __m256i words1 = _mm256_packs_epi32(_mm256_add_epi32(rows[r + 2], centre),
                                                  _mm256_add_epi32(rows[r + 3], centre));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words0, words1), order);
        const __m128i upper = _mm256_castsi256_si128(bytes), lower = _mm256_extracti128_si256(bytes, 1);
        std::uint8_t* at = out + std::size_t(r) * stride;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), upper);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + stride), _mm_unpackhi_epi64(upper, upper));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * stride), lower);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 3 * stride), _mm_unpackhi_epi64(lower, lower));
    }
}

[[gnu::target("avx2")]] bool transform(const std::int16_t* block, const std::uint16_t* quant, std::uint8_t* out,
                                       std::size_t stride) {
    Rows in, pass, workspace;
    for (int r = 0; r < 8; ++r) {
        const __m256i coefficients =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
        const __m256i steps = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r)));
        in[r] = _mm256_mullo_epi32(coefficients, steps);
    }
    if (!within(in, kLargestInput)) return false;
    columns(in, pass);
    descale_transposed<kPass1Shift>(pass, workspace);
    if (!within(workspace, kLargestInput)) return false;
    columns(workspace, pass);
    descale_transposed<kPass2Shift>(pass, workspace);
    if (!within_samples(workspace)) return false;
    store(workspace, out, stride);
    return true;
}

#undef ORVELLE_AVX2

}  // namespace

Transform transform_avx2() { return __builtin_cpu_supports("avx2") ? transform : nullptr; }

#else

Transform transform_avx2() { return nullptr; }

#endif

}  // namespace imaging::jpeg::islow
