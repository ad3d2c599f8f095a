/*
 * Checks the path from an alpha channel or mask to finished RGB bytes: splitting bands,
 * compositing, flattening on white and packing rows. The expected samples come from one integer
 * formula, (s * m + c * (255 - m) + 127) / 255, which the tests work out for themselves rather
 * than ask the library for. Small cases are one-row images built from literal bytes and read back
 * as byte vectors, so a failure prints the samples. The image, packed and single-row forms of
 * flattening are each held to that same formula, so they must agree to the last bit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/error.h"
#include "imaging/ops/composite.h"
#include "imaging/ops/pack.h"
#include "support/test_support.h"

using namespace imaging;

namespace {

using Samples = std::vector<std::uint8_t>;

// The width follows from the byte count: 8 bytes of RGBA make 2 pixels. Pass whole pixels only,
// since the division drops a remainder while the copy below still writes every byte given.
RasterImage row_image(Mode mode, const Samples& bytes) {
    RasterImage image(mode, int(bytes.size()) / traits(mode).bytes_per_pixel, 1);
    std::memcpy(image.mutable_row(0), bytes.data(), bytes.size());
    return image;
}

// Reads row 0 only, and stops at row_bytes rather than the stride so that padding never enters a
// comparison.
Samples row_of(const RasterImage& image) { return {image.const_row(0), image.const_row(0) + image.row_bytes()}; }

}  // namespace

TEST(WhiteCanvas, IsWhiteRgbWithoutFormatOrInfo) {
    const RasterImage canvas = white_canvas(5, 3);
    EXPECT_EQ(canvas.mode(), Mode::RGB);
    EXPECT_EQ(canvas.width(), 5);
    EXPECT_EQ(canvas.height(), 3);
    // 15 is 5 pixels of 3 bytes.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Samples(canvas.const_row(y), canvas.const_row(y) + 15), Samples(15, 255));
    EXPECT_FALSE(canvas.format());
    EXPECT_TRUE(canvas.info().empty());
}

TEST(Bands, SplitsChannelsInTheOrderOfTheModeName) {
    const auto rgba = bands(row_image(Mode::RGBA, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(rgba.size(), 4u);
    EXPECT_EQ(row_of(rgba[0]), (Samples{1, 5}));
    EXPECT_EQ(row_of(rgba[3]), (Samples{4, 8}));
    for (const auto& band : rgba) EXPECT_EQ(band.mode(), Mode::L);
    const auto la = bands(row_image(Mode::LA, {9, 10}));
    ASSERT_EQ(la.size(), 2u);
    EXPECT_EQ(row_of(la[1]), (Samples{10}));
    // The two bytes form a single 16-bit sample, which must be refused and not split into two
    // bands.
    EXPECT_THROW(bands(row_image(Mode::I16, {1, 2})), Error);
}

TEST(Bands, LargeImagesAreSplitCompletely) {
    const RasterImage image = test_support::pattern_image(Mode::RGBA, 300, 500, 4);
    const auto split = bands(image);
    // Mismatches are counted and checked once, because an expectation per sample could print up to
    // 600,000 failures.
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            for (int b = 0; b < 4; ++b) wrong += split[std::size_t(b)].const_row(y)[x] != image.const_row(y)[4 * x + b];
    EXPECT_EQ(wrong, 0);
}

TEST(Composite, BlendsThroughTheMaskWithRoundedIntegerArithmetic) {
    // (source * m + canvas * (255 - m) + 127) / 255 per channel.
    const struct {
        // The added 127 turns the truncating division into rounding. In the last case 1 * 128 +
        // 127 = 255 gives 1, where 128 / 255 alone would give 0.
        std::uint8_t source, canvas, mask, expected;
    } cases[] = {
        {17, 200, 255, 17},   // full mask keeps the source
        {17, 200, 0, 200},    // empty mask leaves the canvas
        {0, 255, 128, 127},   // half of black over white: 32512 / 255
        {255, 0, 128, 128},   // and of white over black: 32767 / 255
        {200, 100, 64, 125},  // 31900 / 255 = 125.1
        {1, 0, 128, 1},       // 255 / 255
    };
    for (const auto& c : cases) {
        const RasterImage out =
            composite(row_image(Mode::L, {c.source}), row_image(Mode::L, {c.canvas}), row_image(Mode::L, {c.mask}));
        // The braces make a one-element vector; parentheses would make one of that many zeros. The
        // casts to int print numbers where a uint8_t would print as a character.
        EXPECT_EQ(row_of(out), Samples{c.expected}) << int(c.source) << " over " << int(c.canvas) << " at " << int(c.mask);
    }
}

TEST(Composite, TakesTheSourceInTheCanvasModeAndKeepsTheCanvasMetadata) {
    RasterImage canvas = white_canvas(2, 1);
    canvas.set_format("PNG");
    canvas.info()["dpi"] = NumberPair{10, 10};
    const RasterImage before = canvas;
    // A mask of mode One holds a full byte per pixel, 255 or 0, so it selects whole pixels: the
    // first takes the source's black, widened from one L sample to three, and the second keeps the
    // canvas white.
    const RasterImage out = composite(row_image(Mode::L, {0, 0}), canvas, row_image(Mode::One, {255, 0}));
    EXPECT_EQ(row_of(out), (Samples{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(out.format(), canvas.format());
    EXPECT_EQ(out.info(), canvas.info());
    EXPECT_TRUE(canvas.same_pixels(before));  // the canvas given is not written
}

// Each call breaks one condition and keeps the rest valid: source height, mask height, mask mode,
// then a palette canvas, whose samples are indices and cannot be blended.
TEST(Composite, RefusesMismatchedSizesMasksAndCanvases) {
    const RasterImage canvas = white_canvas(2, 2);
    EXPECT_THROW(composite(white_canvas(2, 1), canvas, RasterImage(Mode::L, 2, 2)), Error);
    EXPECT_THROW(composite(white_canvas(2, 2), canvas, RasterImage(Mode::L, 2, 1)), Error);
    EXPECT_THROW(composite(white_canvas(2, 2), canvas, RasterImage(Mode::RGB, 2, 2)), Error);
    EXPECT_THROW(composite(white_canvas(2, 2), RasterImage(Mode::P, 2, 2), RasterImage(Mode::L, 2, 2)), Error);
}

TEST(FlattenOnWhite, BlendsAlphaModesOntoWhiteAndLeavesOthersAlone) {
    // Three pixels: opaque, fully transparent, and black at alpha 128. The last becomes (0 * 128 +
    // 255 * 127 + 127) / 255 = 127 in each channel.
    RasterImage rgba = row_image(Mode::RGBA, {10, 20, 30, 255, 10, 20, 30, 0, 0, 0, 0, 128});
    rgba.set_format("PNG");
    rgba.info()["dpi"] = NumberPair{72, 72};
    const RasterImage flat = flatten_on_white(rgba);
    EXPECT_EQ(flat.mode(), Mode::RGB);
    EXPECT_EQ(row_of(flat), (Samples{10, 20, 30, 255, 255, 255, 127, 127, 127}));
    EXPECT_FALSE(flat.format());
    EXPECT_TRUE(flat.info().empty());

    EXPECT_EQ(row_of(flatten_on_white(row_image(Mode::LA, {0, 0, 50, 255}))), (Samples{255, 255, 255, 50, 50, 50}));

    RasterImage palette = row_image(Mode::P, {0, 1});
    palette.set_palette({0, 0, 0, 9, 8, 7});
    // Marks palette index 0 as transparent, so the first pixel turns white although its palette
    // entry is black. Index 1 is opaque and takes its entry, 9, 8, 7.
    palette.info()["transparency"] = std::int64_t{0};
    EXPECT_EQ(row_of(flatten_on_white(palette)), (Samples{255, 255, 255, 9, 8, 7}));

    for (Mode mode : {Mode::RGB, Mode::L, Mode::CMYK}) {
        const RasterImage image = test_support::pattern_image(mode, 3, 3);
        // An equal buffer identity shows that no pixels were copied. It also means that CMYK and L
        // come back in their own mode, so callers cannot count on RGB.
        EXPECT_EQ(flatten_on_white(image).buffer_identity(), image.buffer_identity()) << mode_name(mode);
    }
}

TEST(PackRgb, RowsAreExactlyThreeBytesAPixelWithoutPadding) {
    RasterImage image(Mode::RGB, 3, 2);
    // Row 0 holds 0 to 8 and row 1 starts at 10, so a padding byte or a shifted row would show up
    // in the packed sequence.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) image.mutable_row(y)[i] = std::uint8_t(10 * y + i);
    const PackedBytes packed = pack_rgb(image);
    EXPECT_EQ(Samples(packed.bytes().begin(), packed.bytes().end()),
              (Samples{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_THROW(pack_rgb(RasterImage(Mode::RGBA, 3, 2)), Error);
}

TEST(PackRgb, RowsThatLieEndToEndAreSharedNotCopied) {
    // 64 pixels of 3 bytes: 192 bytes a row, a whole number of cache lines.
    const RasterImage image = test_support::pattern_image(Mode::RGB, 64, 5);
    // Sharing depends on rows without gaps, so this is asserted before the pointer comparison
    // below, which proves that nothing was copied.
    ASSERT_EQ(image.stride(), image.row_bytes());
    const PackedBytes packed = pack_rgb(image);
    EXPECT_EQ(packed.data(), image.const_row(0));
    EXPECT_EQ(packed.size(), 192u * 5);
}

TEST(PackRgbOnWhite, EveryColourAndAlphaBlendsAsFlatteningDoes) {
    // Pixel (s, m): every sample value s under every alpha m.
    RasterImage rgba(Mode::RGBA, 256, 256);
    for (int m = 0; m < 256; ++m)
        for (int s = 0; s < 256; ++s) {
            std::uint8_t* pixel = rgba.mutable_row(m) + 4 * s;
            // The three channels differ for nearly every s, so swapped channels cannot pass
            // unnoticed.
            pixel[0] = std::uint8_t(s), pixel[1] = std::uint8_t(255 - s), pixel[2] = std::uint8_t(s / 2);
            pixel[3] = std::uint8_t(m);
        }
    const PackedBytes packed = pack_rgb_on_white(rgba);
    ASSERT_EQ(packed.size(), 256u * 256 * 3);
    const RasterImage flat = flatten_on_white(rgba);
    for (int m = 0; m < 256; ++m)
        for (int i = 0; i < 256 * 3; ++i) {
            // Maps byte i of an RGB row to its RGBA sample, skipping alpha: i = 7 is pixel 2,
            // channel 1, at offset 2 * 4 + 1 = 9.
            const int s = rgba.const_row(m)[i / 3 * 4 + i % 3];
            const int expected = (s * m + 255 * (255 - m) + 127) / 255;
            ASSERT_EQ(packed.data()[std::size_t(m) * 768 + std::size_t(i)], expected) << "s " << s << ", alpha " << m;
            ASSERT_EQ(flat.const_row(m)[i], expected) << "s " << s << ", alpha " << m;
        }
    EXPECT_THROW(pack_rgb_on_white(RasterImage(Mode::RGB, 3, 2)), Error);
}

TEST(FlattenRowOnWhite, ShortRowsAreBlendedWholeAndNothingPastTheirEndIsWritten) {
    // Widths around the four pixels a vector step takes and the spare pixels
    // its 16-byte store needs.
    for (int width = 1; width <= 13; ++width) {
        Samples rgba(std::size_t(width) * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(37 * i + 11);
        // The 16 spare bytes are a guard zone: a 16-byte store that runs past the last pixel lands
        // in memory the test owns, where it changes the 0xA5 fill and is caught.
        Samples rgb(std::size_t(width) * 3 + 16, 0xA5);
        flatten_row_on_white(rgba.data(), rgb.data(), width);
        for (int x = 0; x < width; ++x)
            for (int i = 0; i < 3; ++i) {
                const int s = rgba[std::size_t(4 * x + i)], m = rgba[std::size_t(4 * x + 3)];
                ASSERT_EQ(rgb[std::size_t(3 * x + i)], (s * m + 255 * (255 - m) + 127) / 255) << "width " << width;
            }
        for (std::size_t i = std::size_t(width) * 3; i < rgb.size(); ++i)
            ASSERT_EQ(rgb[i], 0xA5) << "width " << width << ", byte " << i;
    }
}
