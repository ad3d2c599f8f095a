// PNG row unfiltering. Sub, Average and Paeth depend on the pixel just undone,
// so one row is a chain; for three- and four-byte pixels each step handles the
// whole pixel in SSE2 lanes where the processor has them.
#include "imaging/codecs/png/png_unfilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/parallel_rows.h"

namespace imaging::png {

namespace {

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

#ifdef __SSE2__
// A pixel of 3 or 4 bytes in the low lanes of a vector. Four bytes are always
// read (whole loads, which the stores before them can forward); for 3-byte
// pixels the fourth lane carries a byte that is never stored.
inline __m128i load(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
}
template <int bytes>
inline void store(std::uint8_t* p, __m128i pixel) {
    const auto v = std::uint32_t(_mm_cvtsi128_si32(pixel));
    std::memcpy(p, &v, bytes);
}
inline __m128i absolute16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i select(__m128i condition, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(condition, yes), _mm_andnot_si128(condition, no));
}

// Runs step(x) for each pixel of a row of `n` bytes, storing its result with
// four-byte stores except for the last pixel, whose store must not pass the
// row's end (the next row may belong to another thread).
template <int bpp, class Step>
inline void each_pixel(std::uint8_t* out, std::size_t n, Step step) {
    std::size_t x = 0;
    for (; x + bpp < n; x += bpp) store<4>(out + x, step(x));
    if (x < n) store<bpp>(out + x, step(x));
}

// A row of whole pixels of `bpp` bytes (3 or 4), one pixel per step, all of
// its bytes at once. `in` and `above` may be read one byte past the row.
template <int bpp>
void unfilter_pixels(Filter filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* out,
                     std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    switch (filter) {
    case kSub: each_pixel<bpp>(out, n, [&](std::size_t x) { return a = _mm_add_epi8(load(in + x), a); }); break;
    case kAverage:
        each_pixel<bpp>(out, n, [&](std::size_t x) {
            const __m128i b = load(above + x);
            // _mm_avg_epu8 rounds up; the filter's average rounds down.
            const __m128i mean =
                _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
            return a = _mm_add_epi8(load(in + x), mean);
        });
        break;
    default: {  // Paeth, in 16-bit lanes: of left a, above b and above-left
                // c, the one nearest to a + b - c, ties going to a, then b.
        __m128i c = zero, b = zero;
        each_pixel<bpp>(out, n, [&](std::size_t x) {
            c = b;
            b = _mm_unpacklo_epi8(load(above + x), zero);
            const __m128i b_minus_c = _mm_sub_epi16(b, c);
            const __m128i a_minus_c = _mm_sub_epi16(a, c);
            const __m128i pa = absolute16(b_minus_c);
            const __m128i pb = absolute16(a_minus_c);
            const __m128i pc = absolute16(_mm_add_epi16(b_minus_c, a_minus_c));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            const __m128i nearest =
                select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
            // Byte-wise addition wraps as the filter does; the high bytes stay
            // zero, and the low ones are the pixel (a keeps them widened).
            a = _mm_add_epi8(_mm_unpacklo_epi8(load(in + x), zero), nearest);
            return _mm_packus_epi16(a, a);
        });
        break;
    }
    }
}
#endif

inline std::uint8_t paeth_scalar(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

void unfilter_bytes(Filter filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* out,
                    std::size_t n, std::size_t bpp) {
    const std::size_t head = std::min(bpp, n);
    switch (filter) {
    case kSub:
        std::memcpy(out, in, head);
        for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(in[i] + out[i - bpp]);
        break;
    case kAverage:
        for (std::size_t i = 0; i < head; ++i) out[i] = std::uint8_t(in[i] + (above[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(in[i] + ((out[i - bpp] + above[i]) >> 1));
        break;
    case kPaeth:
        for (std::size_t i = 0; i < head; ++i) out[i] = std::uint8_t(in[i] + above[i]);
        for (std::size_t i = bpp; i < n; ++i)
            out[i] = std::uint8_t(in[i] + paeth_scalar(out[i - bpp], above[i], above[i - bpp]));
        break;
    default: break;
    }
}

void unfilter_row(Filter filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* out,
                  std::size_t n, int bpp) {
    switch (filter) {
    case kNone:
        if (out != in) std::memcpy(out, in, n);  // 16-bit rows are undone in place
        return;
    case kUp:
        for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(in[i] + above[i]);
        return;
    default: break;
    }
#ifdef __SSE2__
    if (bpp == 4) return unfilter_pixels<4>(filter, in, above, out, n);
    if (bpp == 3) return unfilter_pixels<3>(filter, in, above, out, n);
#endif
    unfilter_bytes(filter, in, above, out, n, std::size_t(bpp));
}

bool independent(std::uint8_t filter) { return filter == kNone || filter == kSub; }

}  // namespace

bool unfilter_rows(const std::uint8_t* filtered, int height, std::size_t row_bytes, int pixel_bytes,
                   const std::function<std::uint8_t*(int y)>& out_row, const std::uint8_t* above_first) {
    const std::size_t line = row_bytes + 1;
    for (int y = 0; y < height; ++y)
        if (filtered[std::size_t(y) * line] > kPaeth) return false;

    // Chains of rows that each start independent of the row above: the first
    // row, and None or Sub rows at least kChainBytes after the last start, so
    // that narrow rows do not make a chain each.
    constexpr std::size_t kChainBytes = 64u << 10;
    const int min_chain_rows = int(std::max<std::size_t>(1, kChainBytes / line));
    std::vector<int> starts{0};
    for (int y = 1; y < height; ++y)
        if (y - starts.back() >= min_chain_rows && independent(filtered[std::size_t(y) * line])) starts.push_back(y);
    starts.push_back(height);

    const std::vector<std::uint8_t> zeros(row_bytes + 1, 0);  // read one byte past, as rows are
    const auto run_chains = [&](int first_chain, int end_chain) {
        for (int chain = first_chain; chain < end_chain; ++chain) {
            const std::uint8_t* above = chain == 0 && above_first ? above_first : zeros.data();
            for (int y = starts[std::size_t(chain)]; y < starts[std::size_t(chain) + 1]; ++y) {
                const std::uint8_t* in = filtered + std::size_t(y) * line;
                std::uint8_t* out = out_row(y);
                unfilter_row(Filter(in[0]), in + 1, above, out, row_bytes, pixel_bytes);
                above = out;
            }
        }
    };
    const int chains = int(starts.size()) - 1;
    // Chains are split evenly by count; with long chains of uneven length the
    // split is coarse, but never wrong.
    parallel_rows(chains, row_bytes * std::size_t(height) / std::size_t(chains), run_chains);
    return true;
}

}  // namespace imaging::png
