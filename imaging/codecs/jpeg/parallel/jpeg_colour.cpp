/*
 * Row kernels that stretch subsampled chroma to full width or height and then turn full-size Y, Cb
 * and Cr into RGB. The upsamplers mix each sample with its neighbours in the ratio 3 to 1, once
 * for each halved direction. They work only on the rows passed in, so the caller picks the nearer
 * and further rows. The one thing kept between calls is the converter chosen on the first
 * ycc_to_rgb.
 */
#include "imaging/codecs/jpeg/parallel/jpeg_colour.h"

#include <algorithm>

#include "imaging/codecs/jpeg/parallel/jpeg_ycc.h"

namespace imaging::jpeg {

void upsample_h2v1(const std::uint8_t* in, int width, std::uint8_t* out) {
    out[0] = in[0];
    out[1] = std::uint8_t((in[0] * 3 + in[1] + 2) >> 2);
    for (int x = 1; x < width - 1; ++x) {
        const int nearer = in[x] * 3;
        // The left output rounds an exact half down and the right one rounds it up. With 10 beside
        // 12 the sum is 42, so a bias of 1 gives 43 >> 2 = 10 and a bias of 2 gives 44 >> 2 = 11.
        out[2 * x] = std::uint8_t((nearer + in[x - 1] + 1) >> 2);
        out[2 * x + 1] = std::uint8_t((nearer + in[x + 1] + 2) >> 2);
    }
    const int last = width - 1;
    out[2 * last] = std::uint8_t((in[last] * 3 + in[last - 1] + 1) >> 2);
    out[2 * last + 1] = in[last];
}

void upsample_h2v2(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out) {
    // Column sums first, then the horizontal filter over them: two loops
    // without a carried value, which the compiler runs several columns wide.
    constexpr int kChunk = 512;
    // A sum is at most 4 * 255 = 1020. The two extra places hold the neighbour columns on either
    // side of the chunk.
    std::int16_t sums[kChunk + 2];  // sums[i] is the column sum at x0 - 1 + i
    for (int x0 = 0; x0 < width; x0 += kChunk) {
        const int x1 = std::min(width, x0 + kChunk);
        const int from = std::max(x0 - 1, 0), to = std::min(x1 + 1, width);
        for (int x = from; x < to; ++x) sums[x - x0 + 1] = std::int16_t(nearer[x] * 3 + further[x]);
        // For x0 = 512, sum[511] is sums[0], the last column of the chunk before, computed again
        // here.
        const std::int16_t* sum = sums + 1 - x0;  // sum[x] for x in [from, to)
        const int first = std::max(x0, 1), last = std::min(x1, width - 1);
        for (int x = first; x < last; ++x) {
            out[2 * x] = std::uint8_t((sum[x] * 3 + sum[x - 1] + 8) >> 4);
            out[2 * x + 1] = std::uint8_t((sum[x] * 3 + sum[x + 1] + 7) >> 4);
        }
        if (x0 == 0) {
            // The missing neighbour counts as a copy of the edge column, so its weight becomes 3 +
            // 1 = 4.
            out[0] = std::uint8_t((sum[0] * 4 + 8) >> 4);
            out[1] = std::uint8_t((sum[0] * 3 + sum[1] + 7) >> 4);
        }
        if (x1 == width) {
            const int end = width - 1;
            out[2 * end] = std::uint8_t((sum[end] * 3 + sum[end - 1] + 8) >> 4);
            out[2 * end + 1] = std::uint8_t((sum[end] * 4 + 7) >> 4);
        }
    }
}

void upsample_h1v2(const std::uint8_t* nearer, const std::uint8_t* further, bool upper, int width,
                   std::uint8_t* out) {
    // The bias alternates by output row here, since there is no horizontal step.
    const int bias = upper ? 1 : 2;
    for (int x = 0; x < width; ++x) out[x] = std::uint8_t((nearer[x] * 3 + further[x] + bias) >> 2);
}

void ycc::convert_plain(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                        std::uint8_t* rgb) {
    constexpr int kScaleBits = 16;
    constexpr std::int32_t kHalf = 1 << (kScaleBits - 1);
    // libjpeg's tables hold exactly these products, rounded the same way.
    constexpr auto fixed = [](double x) { return std::int32_t(x * (1 << kScaleBits) + 0.5); };
    for (int x = 0; x < width; ++x) {
        const std::int32_t luma = y[x], b = cb[x] - 128, r = cr[x] - 128;
        // With cr = 255, r is 127 and the term is 178, so red can reach 433 and needs the clamp
        // below.
        const std::int32_t red = luma + ((fixed(1.40200) * r + kHalf) >> kScaleBits);
        // Both products share one rounding and one shift; rounding them separately could change
        // the result by one.
        const std::int32_t green = luma + ((-fixed(0.34414) * b + kHalf - fixed(0.71414) * r) >> kScaleBits);
        const std::int32_t blue = luma + ((fixed(1.77200) * b + kHalf) >> kScaleBits);
        rgb[3 * x] = std::uint8_t(std::clamp(red, 0, 255));
        rgb[3 * x + 1] = std::uint8_t(std::clamp(green, 0, 255));
        rgb[3 * x + 2] = std::uint8_t(std::clamp(blue, 0, 255));
    }
}

void ycc_to_rgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                std::uint8_t* rgb) {
    // Chosen once, on the first call; a null from convert_avx2 selects the plain version.
    static const ycc::Convert chosen = ycc::convert_avx2() ? ycc::convert_avx2() : ycc::convert_plain;
    chosen(y, cb, cr, width, rgb);
}

}  // namespace imaging::jpeg
