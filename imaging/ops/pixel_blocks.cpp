/*
 * Moves whole pixels without changing their values, either into a rectangle of a quarter-turned
 * image or into a mirrored row. The two entry points at the end choose a routine by pixel size,
 * and for 3 and 4 bytes also by whether the processor has SSSE3. The vector routines work on
 * groups of four pixels and hand what is left at the edges to the plain loops, which give the same
 * result one pixel at a time.
 */
#include "imaging/ops/pixel_blocks.h"

#include <immintrin.h>

#include <cstring>

namespace imaging {

namespace {

// Tile coordinates count from the target's corner, not the tile's, so neighbouring tiles can share
// one source and target pointer. Source offsets are signed because across and down may be
// negative.
template <int N>
void fill_tile_plain(const TurnSource& source, std::uint8_t* target, std::size_t target_stride, int tx0, int tx1,
                     int ty0, int ty1) {
    for (int ty = ty0; ty < ty1; ++ty) {
        std::uint8_t* const out = target + std::size_t(ty) * target_stride;
        const std::uint8_t* const in = source.origin + std::ptrdiff_t(ty) * source.down;
        for (int tx = tx0; tx < tx1; ++tx) std::memcpy(out + std::size_t(tx) * N, in + std::ptrdiff_t(tx) * source.across, N);
    }
}

// From pixel `first` of `out` on.
template <int N>
void reverse_plain(const std::uint8_t* in, std::uint8_t* out, int width, int first = 0) {
    for (int x = first; x < width; ++x) std::memcpy(out + std::size_t(x) * N, in + std::size_t(width - 1 - x) * N, N);
}

// Four pixels in the four 32-bit lanes of a register, loaded and stored with
// exactly their own bytes: nothing is read or written past them.
struct FourRgb {
    static constexpr int kBytes = 3;
    // Twelve bytes are read as 8 + 4, since a 16-byte load could run past the end of the buffer.
    // The shuffle then spreads them to one pixel per lane; an index of -1 puts zero in the fourth
    // byte.
    [[gnu::target("ssse3")]] static __m128i load(const std::uint8_t* p) {
        std::int32_t last = 0;
        std::memcpy(&last, p + 8, 4);
        const __m128i packed =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(last));
        return _mm_shuffle_epi8(packed, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    }
    // The inverse of load: drops each lane's fourth byte, closes the gaps and writes 8 + 4 bytes,
    // leaving the following pixel untouched.
    [[gnu::target("ssse3")]] static void store(std::uint8_t* p, __m128i lanes) {
        const __m128i packed =
            _mm_shuffle_epi8(lanes, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
        const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        std::memcpy(p + 8, &last, 4);
    }
};

struct FourRgba {
    static constexpr int kBytes = 4;
    [[gnu::target("ssse3")]] static __m128i load(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    [[gnu::target("ssse3")]] static void store(std::uint8_t* p, __m128i lanes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lanes);
    }
};

// Blocks of 4 x 4 pixels: four source runs of four pixels are loaded, the
// 4 x 4 matrix of lanes is transposed, and each lane row is four pixels of a
// target row. When `down` is negative a run is read from its far end, so its
// lanes go to the target rows in reverse order.
template <class Four>
[[gnu::target("ssse3")]] void fill_tile_ssse3(const TurnSource& source, std::uint8_t* target,
                                              std::size_t target_stride, int tx0, int tx1, int ty0, int ty1) {
    constexpr int N = Four::kBytes;
    const bool descending = source.down < 0;
    const std::ptrdiff_t across = source.across;
    int ty = ty0;
    for (; ty + 4 <= ty1; ty += 4) {
        std::uint8_t* rows[4];
        for (int k = 0; k < 4; ++k) rows[k] = target + std::size_t(descending ? ty + 3 - k : ty + k) * target_stride;
        // Loads run towards higher addresses, so a descending source starts at its lowest one,
        // which belongs to target row ty + 3. With ty = 0 and down = -3, the run starts at origin
        // - 9 and lane 0 goes to row 3, which is why rows[] is filled backwards.
        const std::uint8_t* const runs = source.origin + std::ptrdiff_t(descending ? ty + 3 : ty) * source.down;
        int tx = tx0;
        for (; tx + 4 <= tx1; tx += 4) {
            const std::uint8_t* const p = runs + std::ptrdiff_t(tx) * across;
            // Each load is a stretch of one source row and becomes one target column, so a0 to a3
            // are columns tx to tx + 3.
            const __m128i a0 = Four::load(p);
            const __m128i a1 = Four::load(p + across);
            const __m128i a2 = Four::load(p + 2 * across);
            const __m128i a3 = Four::load(p + 3 * across);
            // Transposes in two steps: t0 holds lanes 0 and 1 of a0 and a1 interleaved, t1 the
            // same of a2 and a3. Joining their low halves gives lane 0 of all four, which is one
            // finished target row.
            const __m128i t0 = _mm_unpacklo_epi32(a0, a1);
            const __m128i t1 = _mm_unpacklo_epi32(a2, a3);
            const __m128i t2 = _mm_unpackhi_epi32(a0, a1);
            const __m128i t3 = _mm_unpackhi_epi32(a2, a3);
            const std::size_t column = std::size_t(tx) * N;
            Four::store(rows[0] + column, _mm_unpacklo_epi64(t0, t1));
            Four::store(rows[1] + column, _mm_unpackhi_epi64(t0, t1));
            Four::store(rows[2] + column, _mm_unpacklo_epi64(t2, t3));
            Four::store(rows[3] + column, _mm_unpackhi_epi64(t2, t3));
        }
        // The last one to three columns of these four rows; rows that do not fill a block of four
        // are done after the loop.
        if (tx < tx1) fill_tile_plain<N>(source, target, target_stride, tx, tx1, ty, ty + 4);
    }
    if (ty < ty1) fill_tile_plain<N>(source, target, target_stride, tx0, tx1, ty, ty1);
}

// Takes groups from the far end of the input and reverses the lanes within each. For width 10,
// output 0..3 comes from pixels 6..9 and output 4..7 from 2..5; the plain loop finishes outputs 8
// and 9 from pixels 1 and 0.
template <class Four>
[[gnu::target("ssse3")]] void reverse_ssse3(const std::uint8_t* in, std::uint8_t* out, int width) {
    constexpr int N = Four::kBytes;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i four = Four::load(in + std::size_t(width - 4 - x) * N);
        Four::store(out + std::size_t(x) * N, _mm_shuffle_epi32(four, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    reverse_plain<N>(in, out, width, x);
}

// Asked once and remembered. The SSSE3 routines must not be called when this is false, as the
// processor would fault on their instructions.
bool has_ssse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

}  // namespace

void fill_turned_tile(const TurnSource& source, std::uint8_t* target, std::size_t target_stride,
                      int bytes_per_pixel, int tx0, int tx1, int ty0, int ty1) {
    switch (bytes_per_pixel) {
        case 1: return fill_tile_plain<1>(source, target, target_stride, tx0, tx1, ty0, ty1);
        case 2: return fill_tile_plain<2>(source, target, target_stride, tx0, tx1, ty0, ty1);
        case 3:
            if (has_ssse3()) return fill_tile_ssse3<FourRgb>(source, target, target_stride, tx0, tx1, ty0, ty1);
            return fill_tile_plain<3>(source, target, target_stride, tx0, tx1, ty0, ty1);
        // Any size other than 1, 2 or 3 is handled as 4 bytes, so callers must not pass larger
        // pixels.
        default:
            if (has_ssse3()) return fill_tile_ssse3<FourRgba>(source, target, target_stride, tx0, tx1, ty0, ty1);
            return fill_tile_plain<4>(source, target, target_stride, tx0, tx1, ty0, ty1);
    }
}

void reverse_pixels(const std::uint8_t* in, std::uint8_t* out, int width, int bytes_per_pixel) {
    switch (bytes_per_pixel) {
        case 1: return reverse_plain<1>(in, out, width);
        case 2: return reverse_plain<2>(in, out, width);
        case 3:
            if (has_ssse3()) return reverse_ssse3<FourRgb>(in, out, width);
            return reverse_plain<3>(in, out, width);
        default:
            if (has_ssse3()) return reverse_ssse3<FourRgba>(in, out, width);
            return reverse_plain<4>(in, out, width);
    }
}

}  // namespace imaging
