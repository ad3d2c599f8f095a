/*
 * Crops patterned pictures and compares each output pixel with the source pixel at the same place,
 * or with zero bytes where the box leaves the source. The first test runs five modes through boxes
 * inside, across and beyond the edges. The others check that palette, format and info carry over
 * to the result, and that boxes without area or of absurd size throw Error.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/error.h"
#include "imaging/ops/crop.h"
#include "support/test_support.h"

using namespace imaging;

TEST(Crop, TakesTheBoxAndFillsWhatLiesOutsideThePictureWithZeros) {
    const struct {
        Box box;
        const char* why;
    } cases[] = {
        {{2, 1, 7, 4}, "inside"},
        {{0, 0, 10, 6}, "the whole picture"},
        {{-3, 2, 4, 5}, "past the left edge"},
        {{6, -2, 13, 3}, "past the top and right edges"},
        {{-2, -2, 12, 8}, "around the whole picture"},
        {{15, 10, 18, 12}, "wholly outside"},
        {{9, 5, 10, 6}, "the last pixel"},
    };
    for (Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA, Mode::F32}) {
        const RasterImage image = test_support::pattern_image(mode, 10, 6, 7);
        const std::size_t bpp = std::size_t(image.bytes_per_pixel());
        // Four bytes cover the widest pixel in the mode list, RGBA and F32; memcmp reads only bpp
        // of them.
        const std::uint8_t zeros[4] = {};
        for (const auto& c : cases) {
            const RasterImage out = crop(image, c.box);
            // The loops below walk the result's own size, so an empty result would pass them
            // without a single comparison.
            ASSERT_EQ(out.width(), c.box.right - c.box.left) << c.why;
            ASSERT_EQ(out.height(), c.box.bottom - c.box.top) << c.why;
            int wrong = 0;
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    // For the box (-3, 2, 4, 5), x = 0 to 2 map to columns -3 to -1 and expect
                    // zeros, while x = 3 reads source column 0.
                    const int sx = c.box.left + x;
                    const int sy = c.box.top + y;
                    const bool on_picture = sx >= 0 && sy >= 0 && sx < image.width() && sy < image.height();
                    const std::uint8_t* expected = on_picture ? image.const_row(sy) + sx * bpp : zeros;
                    wrong += std::memcmp(out.const_row(y) + x * bpp, expected, bpp) != 0;
                }
            EXPECT_EQ(wrong, 0) << c.why << " in mode " << mode_name(mode);
        }
    }
}

TEST(Crop, KeepsPaletteFormatAndInfo) {
    RasterImage image = test_support::pattern_image(Mode::P, 8, 8);
    image.set_format("PNG");
    image.info()["dpi"] = NumberPair{96, 96};
    const RasterImage out = crop(image, {1, 1, 3, 3});
    EXPECT_EQ(out.palette(), image.palette());
    EXPECT_EQ(out.format(), image.format());
    EXPECT_EQ(out.info(), image.info());
}

TEST(Crop, EmptyInvertedAndOversizedBoxesFail) {
    const RasterImage image = test_support::pattern_image(Mode::RGB, 4, 4);
    for (Box box : {Box{2, 0, 2, 3}, Box{3, 0, 1, 3}, Box{0, 2, 3, 2}, Box{0, 3, 3, 1}})
        EXPECT_THROW(crop(image, box), Error);
    try {
        crop(image, {1, 2, 1, 3});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "crop box (1, 2, 1, 3) is empty: right must be greater than left and bottom greater than top");
    }
    // Both sides come to 4,000,000,000 pixels, more than a 32-bit int can hold, so a wrapped
    // difference must not slip through as a valid size.
    EXPECT_THROW(crop(image, {-2000000000, -2000000000, 2000000000, 2000000000}), Error);
}
