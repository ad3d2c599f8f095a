/*
 * Doubles half-width chroma rows and turns rows of luma and chroma into RGB. Both upsamplers
 * weight the nearer input sample 3 to 1 against its neighbour and write 2 * width bytes, which
 * ycc_to_rgb can take as its chroma rows. It adds table look-ups to the luma and clamps each sum;
 * the tables are built once and only read afterwards.
 */
#include "imaging/codecs/jpeg_colour.h"

#include <algorithm>
#include <array>

namespace imaging::jpeg {

void upsample_h2v1(const std::uint8_t* in, int width, std::uint8_t* out) {
    out[0] = in[0];
    out[1] = std::uint8_t((in[0] * 3 + in[1] + 2) >> 2);
    for (int x = 1; x < width - 1; ++x) {
        const int nearer = in[x] * 3;
        // The halves round with 1 and 2 so that ties do not all go one way: with in[x] 10 and both
        // neighbours 12, the exact 10.5 becomes 43 >> 2 = 10 on the left and 44 >> 2 = 11 on the
        // right.
        out[2 * x] = std::uint8_t((nearer + in[x - 1] + 1) >> 2);
        out[2 * x + 1] = std::uint8_t((nearer + in[x + 1] + 2) >> 2);
    }
    const int last = width - 1;
    out[2 * last] = std::uint8_t((in[last] * 3 + in[last - 1] + 1) >> 2);
    out[2 * last + 1] = in[last];
}

void upsample_h2v2(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out) {
    // The vertical blend stays unrounded at 4 times scale; the horizontal one makes that 16, so
    // the result is rounded once, by the >> 4.
    auto column = [&](int x) { return nearer[x] * 3 + further[x]; };
    int here = column(0), next = column(1);
    out[0] = std::uint8_t((here * 4 + 8) >> 4);
    out[1] = std::uint8_t((here * 3 + next + 7) >> 4);
    int previous = here;
    here = next;
    for (int x = 1; x < width - 1; ++x) {
        next = column(x + 1);
        out[2 * x] = std::uint8_t((here * 3 + previous + 8) >> 4);
        out[2 * x + 1] = std::uint8_t((here * 3 + next + 7) >> 4);
        previous = here;
        here = next;
    }
    const int last = width - 1;
    out[2 * last] = std::uint8_t((here * 3 + previous + 8) >> 4);
    out[2 * last + 1] = std::uint8_t((here * 4 + 7) >> 4);
}

namespace {

constexpr int kScaleBits = 16;
constexpr std::int32_t kHalf = 1 << (kScaleBits - 1);
constexpr std::int32_t fixed(double x) { return std::int32_t(x * (1 << kScaleBits) + 0.5); }

struct ColourTables {
    std::array<std::int32_t, 256> cr_r, cb_b, cr_g, cb_g;
    ColourTables() {
        for (int i = 0; i < 256; ++i) {
            const std::int32_t x = i - 128;
            // For i = 255, (91881 * 127 + 32768) >> 16 gives 178.
            cr_r[std::size_t(i)] = (fixed(1.40200) * x + kHalf) >> kScaleBits;
            cb_b[std::size_t(i)] = (fixed(1.77200) * x + kHalf) >> kScaleBits;
            // Both green parts stay unshifted, with a single kHalf in cb_g, so that their sum is
            // rounded once.
            cr_g[std::size_t(i)] = -fixed(0.71414) * x;
            cb_g[std::size_t(i)] = -fixed(0.34414) * x + kHalf;
        }
    }
};

const ColourTables& tables() {
    static const ColourTables instance;
    return instance;
}

std::uint8_t clamp_sample(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

void ycc_to_rgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width,
                std::uint8_t* rgb) {
    const ColourTables& t = tables();
    for (int x = 0; x < width; ++x) {
        const int luma = y[x];
        rgb[3 * x] = clamp_sample(luma + t.cr_r[cr[x]]);
        rgb[3 * x + 1] = clamp_sample(luma + ((t.cb_g[cb[x]] + t.cr_g[cr[x]]) >> kScaleBits));
        rgb[3 * x + 2] = clamp_sample(luma + t.cb_b[cb[x]]);
    }
}

}  // namespace imaging::jpeg
