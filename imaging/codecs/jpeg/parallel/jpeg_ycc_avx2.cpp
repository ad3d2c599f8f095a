// libjpeg's YCbCr to RGB conversion on AVX2, 16 pixels at a time. Each of its
// products is split so that the 16-bit multiply-adds give it exactly: with
// k = 65536 m + k', (k c + 32768) >> 16 is m c + ((k' c + 32768) >> 16).
#include "imaging/codecs/jpeg/parallel/jpeg_ycc.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace imaging::jpeg::ycc {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// 1.40200, 0.34414, 0.71414 and 1.77200 in libjpeg's 16-bit fixed point.
constexpr int kRed = 91881, kGreenFromBlue = 22554, kGreenFromRed = 46802, kBlue = 116130;
static_assert(kRed - 65536 == 26345 && 65536 - kGreenFromRed == 18734 && 2 * 65536 - kBlue == 14942);

// (ka a + kb b + 32768) >> 16 for each of 16 pairs of 16-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i rounded(__m256i a, __m256i b, std::int16_t ka,
                                                                   std::int16_t kb) {
    const __m256i k = _mm256_set1_epi32(std::int32_t(std::uint16_t(ka)) | (std::int32_t(kb) << 16));
    const __m256i half = _mm256_set1_epi32(32768);
    // The unpacks and the pack work within 128-bit halves alike, so the
    // pack puts the lanes back in their order.
    const __m256i low =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), half), 16);
    const __m256i high =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), half), 16);
    return _mm256_packs_epi32(low, high);
}

// pshufb masks that gather 16 pixels' red, green and blue bytes into the
// three 16-byte pieces of their packed RGB: kInterleave[piece][channel].
constexpr std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> kInterleave = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> masks{};
    for (int piece = 0; piece < 3; ++piece)
        for (int channel = 0; channel < 3; ++channel)
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * piece + i;
                masks[std::size_t(piece)][std::size_t(channel)][std::size_t(i)] =
                    std::int8_t(at % 3 == channel ? at / 3 : -128);  // -128: a zero byte
            }
    return masks;
}();

[[gnu::target("avx2"), gnu::always_inline]] inline __m128i gather(__m128i bytes, int piece, int channel) {
    return _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                       kInterleave[std::size_t(piece)][std::size_t(channel)].data())));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i widened(const std::uint8_t* bytes) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

[[gnu::target("avx2")]] void convert(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                                     std::uint8_t* rgb) {
    const __m256i centre = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i luma = widened(y + x);
        const __m256i b = _mm256_sub_epi16(widened(cb + x), centre), r = _mm256_sub_epi16(widened(cr + x), centre);
        const __m256i red = _mm256_add_epi16(_mm256_add_epi16(luma, r), rounded(r, zero, kRed - 65536, 0));
        const __m256i green = _mm256_add_epi16(_mm256_sub_epi16(luma, r),
                                               rounded(b, r, -kGreenFromBlue, 65536 - kGreenFromRed));
        const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(luma, _mm256_add_epi16(b, b)),
                                              rounded(b, zero, kBlue - 2 * 65536, 0));
        // Clamped to bytes, each pack giving 8 of a half's 16: put in order.
        const __m256i red_green = _mm256_permute4x64_epi64(_mm256_packus_epi16(red, green), 0xd8);
        const __m256i blues = _mm256_permute4x64_epi64(_mm256_packus_epi16(blue, blue), 0xd8);
        const __m128i channels[3] = {_mm256_castsi256_si128(red_green), _mm256_extracti128_si256(red_green, 1),
                                     _mm256_castsi256_si128(blues)};
        for (int piece = 0; piece < 3; ++piece) {
            const __m128i red_and_green = _mm_or_si128(gather(channels[0], piece, 0), gather(channels[1], piece, 1));
            const __m128i bytes = _mm_or_si128(red_and_green, gather(channels[2], piece, 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * x + 16 * piece), bytes);
        }
    }
    convert_plain(y + x, cb + x, cr + x, width - x, rgb + 3 * x);
}

}  // namespace

Convert convert_avx2() { return __builtin_cpu_supports("avx2") ? convert : nullptr; }

#else

Convert convert_avx2() { return nullptr; }

#endif

}  // namespace imaging::jpeg::ycc
