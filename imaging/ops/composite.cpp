#include "imaging/ops/composite.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/error.h"
#include "imaging/ops/convert.h"
#include "imaging/parallel_rows.h"

namespace imaging {

namespace {

// The blend of source s over canvas c through mask m, rounded to nearest.
inline std::uint8_t blend(unsigned s, unsigned c, unsigned m) {
    return std::uint8_t((s * m + c * (255 - m) + 127) / 255);
}

bool has_byte_bands(Mode mode) {
    return mode == Mode::One || mode == Mode::L || mode == Mode::LA || mode == Mode::P || mode == Mode::RGB ||
           mode == Mode::RGBA || mode == Mode::CMYK;
}

std::string size_text(const RasterImage& image) {
    return std::to_string(image.width()) + " x " + std::to_string(image.height());
}

}  // namespace

namespace {

void flatten_pixels_on_white(const std::uint8_t* rgba, std::uint8_t* rgb, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint16_t m = rgba[4 * x + 3];
        for (int i = 0; i < 3; ++i) {
            // blend(s, 255, m) in 16 bits: the sum is at most 65152, and for
            // such sums (v + 1 + (v >> 8)) >> 8 is exactly v / 255.
            const std::uint16_t v = std::uint16_t(rgba[4 * x + i] * m + 255 * (255 - m) + 127);
            rgb[3 * x + i] = std::uint8_t((v + 1 + (v >> 8)) >> 8);
        }
    }
}

// The same sums, four pixels a step in 16-bit lanes: s * m - 255 * m wraps
// below zero, but the whole sum is in range, so it comes out exact. Each
// step stores 16 bytes of which 12 are the pixels; the last pixels, whose
// store would pass the row's end, go the plain way.
[[gnu::target("ssse3")]] void flatten_ssse3(const std::uint8_t* rgba, std::uint8_t* rgb, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k255 = _mm_set1_epi16(255);
    const __m128i bias = _mm_set1_epi16(std::int16_t(255 * 255 + 127));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i rgb_of_four = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto blend_two = [&](__m128i pixels) {  // two pixels widened to 16 bits
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
        const __m128i v =
            _mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(pixels, alpha), _mm_mullo_epi16(alpha, k255)), bias);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
    };
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * x));
        const __m128i blended =
            _mm_packus_epi16(blend_two(_mm_unpacklo_epi8(four, zero)), blend_two(_mm_unpackhi_epi8(four, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * x), _mm_shuffle_epi8(blended, rgb_of_four));
    }
    flatten_pixels_on_white(rgba + 4 * x, rgb + 3 * x, width - x);
}

}  // namespace

void flatten_row_on_white(const std::uint8_t* rgba, std::uint8_t* rgb, int width) {
    static const auto chosen = __builtin_cpu_supports("ssse3") ? flatten_ssse3 : flatten_pixels_on_white;
    chosen(rgba, rgb, width);
}

RasterImage white_canvas(int width, int height) {
    RasterImage canvas(Mode::RGB, width, height, RasterImage::Fill::Resident);
    std::uint8_t* const first_row = canvas.mutable_row(0);
    const std::size_t stride = canvas.stride();
    // Filled on every core: the first touch of a large canvas's pages costs more than the fill.
    parallel_rows(height, stride, [&](int first, int last) {
        std::memset(first_row + std::size_t(first) * stride, 255, std::size_t(last - first) * stride);
    });
    return canvas;
}

std::vector<RasterImage> bands(const RasterImage& image) {
    if (!has_byte_bands(image.mode()))
        throw Error("cannot split mode " + std::string(image.mode_name()) + " into 8-bit bands");
    const int count = image.bands();
    const int width = image.width();
    std::vector<RasterImage> out;
    std::vector<std::uint8_t*> first_rows;
    for (int band = 0; band < count; ++band) {
        out.emplace_back(Mode::L, width, image.height(), RasterImage::Fill::Resident);
        first_rows.push_back(out.back().mutable_row(0));
    }
    const std::size_t stride = out.front().stride();
    parallel_rows(image.height(), image.row_bytes(), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* in = image.const_row(y);
            for (int band = 0; band < count; ++band) {
                std::uint8_t* row = first_rows[std::size_t(band)] + std::size_t(y) * stride;
                for (int x = 0; x < width; ++x) row[x] = in[std::size_t(x) * count + band];
            }
        }
    });
    return out;
}

RasterImage composite(const RasterImage& source, const RasterImage& canvas, const RasterImage& mask) {
    const Mode mode = canvas.mode();
    // Blending palette indices or two-level pixels would make values that mean nothing.
    if (!has_byte_bands(mode) || mode == Mode::P || mode == Mode::One)
        throw Error("cannot composite onto a canvas of mode " + std::string(canvas.mode_name()));
    if (mask.mode() != Mode::L && mask.mode() != Mode::One)
        throw Error("a composite mask must be of mode L or 1, not " + std::string(mask.mode_name()));
    if (source.width() != canvas.width() || source.height() != canvas.height() ||
        mask.width() != canvas.width() || mask.height() != canvas.height())
        throw Error("cannot composite an image of " + size_text(source) + " through a mask of " +
                    size_text(mask) + " onto a canvas of " + size_text(canvas) + "; the sizes must match");

    const RasterImage top = convert(source, mode);
    // A new image rather than a copy of the canvas blended in place: every byte
    // is written once, by the core that blends it.
    RasterImage out = blank_like(canvas, RasterImage::Fill::Resident);
    const int channels = canvas.bands();
    const int width = canvas.width();
    std::uint8_t* const first_row = out.mutable_row(0);
    parallel_rows(canvas.height(), canvas.row_bytes(), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* s = top.const_row(y);
            const std::uint8_t* m = mask.const_row(y);
            const std::uint8_t* c = canvas.const_row(y);
            std::uint8_t* o = first_row + std::size_t(y) * out.stride();
            for (int x = 0; x < width; ++x)
                for (int i = 0; i < channels; ++i) {
                    const std::size_t at = std::size_t(x) * channels + i;
                    o[at] = blend(s[at], c[at], m[x]);
                }
        }
    });
    return out;
}

RasterImage flatten_on_white(const RasterImage& image) {
    const Mode mode = image.mode();
    if (mode != Mode::RGBA && mode != Mode::LA && mode != Mode::P) return image;
    const RasterImage rgba = convert(image, Mode::RGBA);
    // Every byte is written below, so the canvas need not be filled first.
    RasterImage out(Mode::RGB, image.width(), image.height(), RasterImage::Fill::Resident);
    const int width = image.width();
    std::uint8_t* const first_row = out.mutable_row(0);
    parallel_rows(image.height(), rgba.row_bytes(), [&](int first, int last) {
        for (int y = first; y < last; ++y)
            flatten_row_on_white(rgba.const_row(y), first_row + std::size_t(y) * out.stride(), width);
    });
    return out;
}

}  // namespace imaging
