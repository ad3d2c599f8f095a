/*
 * Checks the Lanczos resize against a slow reference that computes each output pixel directly from
 * the whole source. The reference works in doubles and leaves its values unrounded, so 8-bit
 * results may differ from it by one. Further tests use constant pictures, where any change of
 * value is an error, and cover transparency, a picture large enough for several threads, kept
 * metadata and refused sizes. The helpers build filled pictures and raw pixel bytes for them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/error.h"
#include "imaging/ops/resample.h"
#include "support/test_support.h"

using namespace imaging;

namespace {

// The filter written out plainly, in double precision and in two dimensions
// at once: every source pixel weighs in by the product of its two Lanczos-3
// weights, taken at pixel centres with the kernel stretched when reducing.
double lanczos3(double x) {
    // The formula below would divide zero by zero here; its limit is 1.
    if (x == 0) return 1;
    if (std::abs(x) >= 3) return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Gives one weight per source pixel for a single output position. Reducing 8 to 4, output 0 has
// scale 2, stretch 2 and centre 1.0, so source pixels 0 and 1 sit at -0.25 and 0.25 and weigh the
// same. The weights aren't normalised; the caller divides by their sum.
std::vector<double> weights(int in_size, int out_size, int out_index) {
    const double scale = double(in_size) / out_size;
    // When enlarging, the scale falls below 1 but the kernel keeps its full width; narrowed, it
    // could miss the neighbouring source pixels.
    const double stretch = std::max(1.0, scale);
    const double centre = (out_index + 0.5) * scale;
    std::vector<double> w(static_cast<std::size_t>(in_size));
    for (int j = 0; j < in_size; ++j) w[std::size_t(j)] = lanczos3((j + 0.5 - centre) / stretch);
    return w;
}

// 8-bit reference; the colour of modes with alpha is weighted by alpha.
std::vector<double> reference(const RasterImage& image, int width, int height) {
    // Values are appended by row, then column, then band, and the comparing test walks them in
    // that same order.
    const int bands = image.bands();
    const bool alpha = image.mode() == Mode::RGBA || image.mode() == Mode::LA;
    std::vector<double> out;
    for (int oy = 0; oy < height; ++oy) {
        const auto wy = weights(image.height(), height, oy);
        for (int ox = 0; ox < width; ++ox) {
            const auto wx = weights(image.width(), width, ox);
            std::vector<double> sum(std::size_t(bands), 0.0);
            double total = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const double w = wx[std::size_t(x)] * wy[std::size_t(y)];
                    const std::uint8_t* p = image.const_row(y) + std::size_t(x) * bands;
                    // Alpha stays in 0 to 255 without being scaled to 1, since the factor cancels
                    // when colour is divided by the alpha sum.
                    const double a = alpha ? p[bands - 1] : 1.0;
                    for (int b = 0; b < bands; ++b) sum[std::size_t(b)] += w * p[b] * (alpha && b < bands - 1 ? a : 1.0);
                    total += w;
                }
            for (int b = 0; b < bands; ++b) {
                double v = sum[std::size_t(b)] / total;
                // Dividing by the alpha sum undoes the weighting. An opaque 255 and a clear 0 of
                // equal weight give 255 * 255 / 255 = 255, where a plain average would give 127.5.
                // Negative lobes can push the alpha sum to zero or below, and the colour is then
                // set to 0.
                if (alpha && b < bands - 1) v = sum[std::size_t(bands - 1)] > 0 ? sum[std::size_t(b)] / sum[std::size_t(bands - 1)] : 0;
                // The kernel's negative lobes overshoot near sharp edges, so sums can leave the
                // 8-bit range.
                out.push_back(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return out;
}

// The pixel must hold exactly as many bytes as one pixel of the mode, because its length is also
// the step between pixels.
RasterImage filled(Mode mode, int width, int height, const std::vector<std::uint8_t>& pixel) {
    RasterImage image(mode, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::memcpy(image.mutable_row(y) + x * pixel.size(), pixel.data(), pixel.size());
    // Entry 3 starts at byte 9, so index 3 stands for the colour 40, 50, 60 and lower indices are
    // black.
    if (mode == Mode::P) image.set_palette({0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 50, 60});
    return image;
}

// Gives the value's bytes in the machine's own order, which is how the 16-bit and 32-bit modes are
// compared here.
template <typename T>
std::vector<std::uint8_t> native(T v) {
    std::vector<std::uint8_t> bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

}  // namespace

TEST(ResizeLanczos, MatchesADoublePrecisionReferenceWithinOne) {
    const struct {
        Mode mode;
        int in_w, in_h, out_w, out_h;
    } cases[] = {
        {Mode::RGB, 23, 17, 9, 7},    // reduce
        {Mode::RGB, 7, 5, 19, 12},    // enlarge
        {Mode::L, 30, 4, 4, 11},      // reduce one way, enlarge the other
        {Mode::RGBA, 21, 15, 8, 6},   // premultiplied
        {Mode::LA, 6, 9, 13, 4},
        {Mode::CMYK, 12, 12, 5, 5},
    };
    for (const auto& c : cases) {
        const RasterImage image = test_support::pattern_image(c.mode, c.in_w, c.in_h, 9);
        const RasterImage out = resize_lanczos(image, c.out_w, c.out_h);
        const auto expected = reference(image, c.out_w, c.out_h);
        const bool alpha = c.mode == Mode::RGBA || c.mode == Mode::LA;
        double worst = 0;
        std::size_t i = 0;
        for (int y = 0; y < c.out_h; ++y)
            for (int x = 0; x < c.out_w; ++x) {
                // Steps by the source's band count, which fits because none of the modes listed
                // here changes on resizing.
                const std::uint8_t* p = out.const_row(y) + std::size_t(x) * image.bands();
                // Colour under (almost) no alpha is not defined well enough to compare.
                const bool colour_defined = !alpha || expected[i + std::size_t(image.bands()) - 1] >= 1;
                // The index advances in the loop header so that skipped colour bands still count;
                // otherwise every later comparison would be shifted. Alpha is compared even where
                // the colour is not.
                for (int b = 0; b < image.bands(); ++b, ++i)
                    if (colour_defined || b == image.bands() - 1) worst = std::max(worst, std::abs(p[b] - expected[i]));
            }
        EXPECT_LE(worst, 1.0) << mode_name(c.mode) << " " << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x"
                              << c.out_h;
    }
}

TEST(ResizeLanczos, ConstantImagesStayConstantInEveryMode) {
    // Mode One widens to L and P to RGB, because blending palette indices would yield unrelated
    // colours. The value 54321 would turn negative if read as signed 16-bit, and -4000 checks that
    // I32 keeps its sign.
    const struct {
        Mode mode;
        std::vector<std::uint8_t> pixel;
        Mode out_mode;
        std::vector<std::uint8_t> out_pixel;
    } cases[] = {
        {Mode::One, {255}, Mode::L, {255}},
        {Mode::L, {77}, Mode::L, {77}},
        {Mode::LA, {77, 200}, Mode::LA, {77, 200}},
        {Mode::P, {3}, Mode::RGB, {40, 50, 60}},
        {Mode::RGB, {1, 128, 254}, Mode::RGB, {1, 128, 254}},
        {Mode::RGBA, {9, 99, 199, 33}, Mode::RGBA, {9, 99, 199, 33}},
        {Mode::CMYK, {0, 10, 20, 255}, Mode::CMYK, {0, 10, 20, 255}},
        {Mode::I16, native<std::uint16_t>(54321), Mode::I16, native<std::uint16_t>(54321)},
        {Mode::I32, native<std::int32_t>(-4000), Mode::I32, native<std::int32_t>(-4000)},
        {Mode::F32, native<float>(0.25f), Mode::F32, native<float>(0.25f)},
    };
    // From 17 by 13, these reduce both sides, shrink one side to a single pixel, enlarge the width
    // while the height drops to 1, and enlarge both sides.
    const std::pair<int, int> sizes[] = {{5, 4}, {1, 9}, {40, 1}, {23, 31}};
    for (const auto& c : cases)
        for (auto [w, h] : sizes) {
            const RasterImage out = resize_lanczos(filled(c.mode, 17, 13, c.pixel), w, h);
            ASSERT_EQ(out.mode(), c.out_mode) << mode_name(c.mode);
            ASSERT_EQ(out.width(), w);
            ASSERT_EQ(out.height(), h);
            int off = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t* p = out.const_row(y) + x * c.out_pixel.size();
                    if (c.mode == Mode::F32) {
                        // Float weights sum to 1 only within float precision.
                        float v;
                        std::memcpy(&v, p, sizeof v);
                        off += std::abs(v - 0.25f) > 1e-6f;
                    } else {
                        off += std::memcmp(p, c.out_pixel.data(), c.out_pixel.size()) != 0;
                    }
                }
            EXPECT_EQ(off, 0) << mode_name(c.mode) << " to " << w << "x" << h;
        }
}

TEST(ResizeLanczos, PalettesWithTransparencyKeepTheirAlpha) {
    RasterImage image = filled(Mode::P, 6, 6, {3});
    // Every pixel has index 3, so none is transparent; the info entry alone makes the result RGBA.
    // It must be gone afterwards, since a palette index means nothing in a picture with its own
    // alpha.
    image.info()["transparency"] = std::int64_t{0};
    const RasterImage out = resize_lanczos(image, 3, 3);
    EXPECT_EQ(out.mode(), Mode::RGBA);
    EXPECT_FALSE(out.info().contains("transparency"));
}

TEST(ResizeLanczos, TransparentPixelsLeaveNoDarkFringe) {
    // Opaque red stripes on transparent black.
    RasterImage image(Mode::RGBA, 24, 18);
    // Blocks of 3 by 4 pixels alternate: x = 3, y = 0 gives 1 and turns red, while x = 3, y = 4
    // gives 2 and stays clear. The clear ones rely on a new image being zeroed.
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 24; ++x)
            if ((x / 3 + y / 4) % 2) std::memcpy(image.mutable_row(y) + 4 * x, "\xff\x00\x00\xff", 4);
    for (auto [w, h] : {std::pair{10, 7}, std::pair{50, 41}}) {
        const RasterImage out = resize_lanczos(image, w, h);
        int tinted = 0, seen = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = out.const_row(y) + 4 * x;
                // A fully transparent pixel has no visible colour, so it can't show a fringe.
                if (p[3] == 0) continue;
                ++seen;
                // Even faintly visible edge pixels must be pure red; blending colour without alpha
                // weighting would darken them towards black.
                tinted += p[0] != 255 || p[1] != 0 || p[2] != 0;
            }
        // Without this, a result that is transparent throughout would pass.
        EXPECT_GT(seen, 0);
        EXPECT_EQ(tinted, 0) << w << "x" << h;
    }
}

TEST(ResizeLanczos, LargeImagesUseEveryRowOfEveryThread) {
    // Large enough to be spread over threads; a band left out would stay at
    // whatever the uninitialised target held.
    const RasterImage out = resize_lanczos(filled(Mode::RGB, 600, 400, {12, 34, 56}), 700, 500);
    int off = 0;
    // The three bytes are 12, 34 and 56, the fill colour.
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) off += std::memcmp(out.const_row(y) + 3 * x, "\x0c\x22\x38", 3) != 0;
    EXPECT_EQ(off, 0);
}

TEST(ResizeLanczos, KeepsFormatAndInfo) {
    RasterImage image = test_support::pattern_image(Mode::RGB, 8, 8);
    image.set_format("JPEG");
    image.info()["quality"] = std::int64_t{90};
    const RasterImage out = resize_lanczos(image, 4, 4);
    EXPECT_EQ(out.format(), image.format());
    EXPECT_EQ(out.info(), image.info());
}

TEST(ResizeLanczos, EmptyOrOversizedTargetsFail) {
    const RasterImage image = test_support::pattern_image(Mode::RGB, 8, 8);
    // The last is within the pixel limit but its weight table would not be.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 5}, std::pair{200000, 200000},
                        std::pair{1'000'000'000, 1}})
        EXPECT_THROW(resize_lanczos(image, w, h), Error) << w << "x" << h;
    try {
        resize_lanczos(image, 0, 4);
        FAIL() << "no error";
    } catch (const Error& e) {
        // The message repeats the size as it was asked for, and one side of 0 is enough to refuse
        // it.
        EXPECT_STREQ(e.what(), "resized image size 0 x 4 is empty; both sides must be at least 1 pixel");
    }
}
