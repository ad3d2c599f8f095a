/*
 * Checks quarter turns, half turns and mirrors by asking, for each result pixel, which source
 * pixel it should have come from. A table pairs each operation with that inverse mapping, and one
 * helper compares whole pixels across the modes and sizes the tests feed it. Further tests rely on
 * algebraic identities, a lettered 2 x 2 image and the metadata, so a mistake in the table would
 * not go unnoticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "imaging/ops/transform.h"
#include "support/test_support.h"

using namespace imaging;

namespace {

struct Rearrangement {
    const char* name;
    RasterImage (*apply)(const RasterImage&);
    // True for the quarter turns, where the result is h x w; the expected dpi pair is swapped on
    // the same condition.
    bool swaps_sides;
    // Where the pixel at (x, y) of the result comes from, in a source of w x h.
    std::function<std::pair<int, int>(int x, int y, int w, int h)> source_of;
};

// The mappings run from result to source. For rotate90_cw on a source 2 wide and 3 high, result
// pixel (0, 0) comes from (0, 3 - 1 - 0) = (0, 2), the bottom left corner, and the result is 3
// wide and 2 high.
const Rearrangement kRearrangements[] = {
    {"rotate90_cw", rotate90_cw, true, [](int x, int y, int, int h) { return std::pair{y, h - 1 - x}; }},
    {"rotate90_ccw", rotate90_ccw, true, [](int x, int y, int w, int) { return std::pair{w - 1 - y, x}; }},
    {"rotate180", rotate180, false, [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; }},
    {"mirror_left_right", mirror_left_right, false, [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; }},
    {"mirror_top_bottom", mirror_top_bottom, false, [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; }},
};

// One mode of each pixel size, plus the palette mode.
const Mode kModes[] = {Mode::L, Mode::P, Mode::LA, Mode::I16, Mode::RGB, Mode::RGBA, Mode::F32};

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test goes on with its next case. The sizes are asserted first since the loops below
// would otherwise read outside the source.
void expect_rearranged(const RasterImage& source, const RasterImage& result, const Rearrangement& r) {
    const int w = source.width();
    const int h = source.height();
    ASSERT_EQ(result.width(), r.swaps_sides ? h : w);
    ASSERT_EQ(result.height(), r.swaps_sides ? w : h);
    const std::size_t bpp = std::size_t(source.bytes_per_pixel());
    int wrong = 0;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const auto [sx, sy] = r.source_of(x, y, w, h);
            // Compares all bytes of a pixel at once, so samples swapped inside a pixel count as
            // wrong too. Rows are reached through const_row, which keeps the check independent of
            // stride.
            wrong += std::memcmp(result.const_row(y) + x * bpp, source.const_row(sy) + sx * bpp, bpp) != 0;
        }
    EXPECT_EQ(wrong, 0) << r.name << " on " << source.mode_name() << " " << w << "x" << h;
}

}  // namespace

// 70 is one tile plus 6 pixels and 131 is two tiles plus 3, so full and partial tiles both run in
// each direction.
TEST(Transform, EveryPixelLandsWhereTheOperationSaysForEveryPixelSize) {
    for (Mode mode : kModes)
        for (const auto& r : kRearrangements) {
            // 70 x 131 crosses the 64-pixel tiles of the quarter turns on both axes.
            const RasterImage source = test_support::pattern_image(mode, 70, 131, 3);
            expect_rearranged(source, r.apply(source), r);
        }
}

TEST(Transform, LargeImagesSplitOverThreadsStillLandExactly) {
    const RasterImage source = test_support::pattern_image(Mode::RGBA, 400, 390, 5);
    // Each pixel is compared, so a row or column missed where two pieces of the work meet would be
    // counted.
    for (const auto& r : kRearrangements) expect_rearranged(source, r.apply(source), r);
}

// Pixels of 3 and 4 bytes move in blocks of 4 x 4 inside 64-pixel tiles;
// these sizes leave partial blocks and partial tiles on every side, and
// the widest rows are padded past their pixels.
TEST(Transform, OddSizesAndPaddedRowsLandExactly) {
    // 4 x 4 is exactly one block and 8 x 12 only whole blocks, while 5 x 9 leaves one pixel over
    // on both sides. 67 x 66 passes a tile by 3 and 2. The long thin sizes come in both
    // directions, so wide rows occur as source and as result.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {4, 4}, {5, 9}, {8, 12}, {67, 66}, {257, 9}, {9, 257}, {1030, 5}};
    // Records whether any case really had padding. Without the final check, a change in the stride
    // rule could leave padded rows untested while everything still passed.
    bool padded = false;
    for (Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA})
        for (const auto& size : sizes) {
            const RasterImage source = test_support::pattern_image(mode, size.width, size.height, 7);
            padded = padded || source.stride() > source.row_bytes();
            for (const auto& r : kRearrangements) {
                const RasterImage result = r.apply(source);
                // The result can be padded when the source is not: 9 x 257 becomes 257 wide after
                // a quarter turn.
                padded = padded || result.stride() > result.row_bytes();
                expect_rearranged(source, result, r);
            }
        }
    EXPECT_TRUE(padded) << "no size above has rows padded past their pixels";
}

// The 9 x 4 source is not square, so the sides must swap and swap back. These identities would
// still hold if the two quarter turns were exchanged; the corner test below tells them apart.
TEST(Transform, RepeatedOperationsGiveBackTheSamePixels) {
    for (Mode mode : kModes) {
        const RasterImage source = test_support::pattern_image(mode, 9, 4, 11);
        EXPECT_TRUE(rotate90_cw(rotate90_cw(rotate90_cw(rotate90_cw(source)))).same_pixels(source));
        EXPECT_TRUE(rotate90_ccw(rotate90_ccw(rotate90_ccw(rotate90_ccw(source)))).same_pixels(source));
        EXPECT_TRUE(rotate90_ccw(rotate90_cw(source)).same_pixels(source));
        EXPECT_TRUE(rotate180(rotate180(source)).same_pixels(source));
        EXPECT_TRUE(rotate90_cw(rotate90_cw(source)).same_pixels(rotate180(source)));
        EXPECT_TRUE(mirror_left_right(mirror_left_right(source)).same_pixels(source));
        EXPECT_TRUE(mirror_top_bottom(mirror_top_bottom(source)).same_pixels(source));
    }
}

TEST(Transform, CornersMoveAsThePictogramsShow) {
    // A B
    // C D
    RasterImage image(Mode::L, 2, 2);
    image.mutable_row(0)[0] = 'A';
    image.mutable_row(0)[1] = 'B';
    image.mutable_row(1)[0] = 'C';
    image.mutable_row(1)[1] = 'D';
    // Reads the result as top left, top right, bottom left, bottom right. Turned clockwise, C
    // rises to the top left and A moves to the top right, with D and B below, giving "CADB".
    auto corners = [](const RasterImage& r) {
        return std::string{char(r.const_row(0)[0]), char(r.const_row(0)[1]), char(r.const_row(1)[0]),
                           char(r.const_row(1)[1])};
    };
    EXPECT_EQ(corners(rotate90_cw(image)), "CADB");
    EXPECT_EQ(corners(rotate90_ccw(image)), "BDAC");
    EXPECT_EQ(corners(rotate180(image)), "DCBA");
    EXPECT_EQ(corners(mirror_left_right(image)), "BADC");
    EXPECT_EQ(corners(mirror_top_bottom(image)), "CDAB");
}

TEST(Transform, KeepsPaletteFormatAndInfoAndLeavesTheSourceAlone) {
    RasterImage source = test_support::pattern_image(Mode::P, 5, 3);
    source.set_format("GIF");
    source.info()["transparency"] = std::int64_t{4};
    source.info()["dpi"] = NumberPair{300, 150};
    const RasterImage before = source;
    for (const auto& r : kRearrangements) {
        const RasterImage result = r.apply(source);
        // Only the indices move, so the palette stays as it was and the transparent index 4 still
        // names the same colour.
        EXPECT_EQ(result.palette(), source.palette()) << r.name;
        EXPECT_EQ(result.format(), std::optional<std::string>("GIF")) << r.name;
        EXPECT_EQ(std::get<std::int64_t>(result.info().at("transparency")), 4) << r.name;
        // A quarter turn turns the resolution with the picture.
        const auto dpi = std::get<NumberPair>(result.info().at("dpi"));
        // The parentheses around each NumberPair are needed, because the preprocessor would
        // otherwise split the macro arguments at the commas inside the braces.
        EXPECT_EQ(dpi, r.swaps_sides ? (NumberPair{150, 300}) : (NumberPair{300, 150})) << r.name;
    }
    EXPECT_TRUE(source.same_pixels(before));
    // Stronger than equal pixels: the source still shares its buffer with the earlier copy, so no
    // operation asked it for write access that would have separated them.
    EXPECT_EQ(source.buffer_identity(), before.buffer_identity());
}
