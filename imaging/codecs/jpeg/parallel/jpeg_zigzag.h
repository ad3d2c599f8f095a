#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace imaging::jpeg {

// Where the k-th coefficient of a block's zigzag sequence sits in the 8 x 8
// block, row by row.
inline constexpr std::array<std::uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bit k set where coefficient k of the 64 (in zigzag order) is not zero but
// for the DC, 0: the AC runs an encoder codes are the gaps between the bits.
inline std::uint64_t nonzero_ac(const std::int16_t* zigzag) {
    std::uint64_t zero = 0;
#ifdef __SSE2__
    for (int i = 0; i < 4; ++i) {
        __m128i low, high;
        std::memcpy(&low, zigzag + 16 * i, sizeof low);
        std::memcpy(&high, zigzag + 16 * i + 8, sizeof high);
        const __m128i bytes = _mm_packs_epi16(_mm_cmpeq_epi16(low, _mm_setzero_si128()),
                                              _mm_cmpeq_epi16(high, _mm_setzero_si128()));
        zero |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(bytes))) << (16 * i);
    }
#else
    for (int k = 0; k < 64; ++k) zero |= std::uint64_t(zigzag[k] == 0) << k;
#endif
    return ~zero & ~std::uint64_t(1);
}

// The bits of a coefficient's or DC difference's magnitude: its size symbol.
inline int magnitude_bits(int value) { return std::bit_width(unsigned(value < 0 ? -value : value)); }

// Runs visit(symbol, value, size) on each AC symbol of a block in zigzag
// order, in the order an encoder codes them: a run of zeros and the size of
// the value after it (run << 4 | size), sixteen zeros (0xF0, no value), and
// the end of the block (0x00) where zeros end it.
template <class Visit>
void for_each_ac_symbol(const std::int16_t* zigzag, const Visit& visit) {
    std::uint64_t given = nonzero_ac(zigzag);
    int next = 1;
    while (given) {
        const int k = std::countr_zero(given);
        given &= given - 1;
        int run = k - next;
        for (; run > 15; run -= 16) visit(0xF0, 0, 0);
        const int size = magnitude_bits(zigzag[k]);
        visit(run << 4 | size, zigzag[k], size);
        next = k + 1;
    }
    if (next < 64) visit(0x00, 0, 0);
}

}  // namespace imaging::jpeg
