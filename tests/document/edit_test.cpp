// Edits as the window and orvelle-cli apply them, on a picture small enough
// to spell out.
#include "document/edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "imaging/error.h"
#include "tests/support/test_support.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using orvelle::Edit;
using orvelle::FlipDirection;
using testing::HasSubstr;

// Grey rows, top to bottom.
using Rows = std::vector<std::vector<int>>;

// The first row sets the width, so there must be at least one row and none may be shorter than it.
// Values are narrowed to one byte and have to lie in 0..255.
RasterImage grey(const Rows& rows) {
    RasterImage image(Mode::L, int(rows.front().size()), int(rows.size()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.mutable_row(y)[x] = std::uint8_t(rows[std::size_t(y)][std::size_t(x)]);
    return image;
}

// The inverse of grey(), for one-byte modes such as L, because it takes width() bytes from each
// row as pixels. Comparing two Rows compares the size as well: 2 x 3 never equals 3 x 2.
Rows rows_of(const RasterImage& image) {
    Rows rows(std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) rows[std::size_t(y)].assign(image.const_row(y), image.const_row(y) + image.width());
    return rows;
}

// Not square and with no value repeated, so a turn the wrong way, a swapped side or a mirrored row
// each give a different picture.
const Rows START = {{1, 2, 3}, {4, 5, 6}};

TEST(ApplyEdit, SequencesGiveTheExpectedPicture) {
    const orvelle::Flip horizontal{FlipDirection::Horizontal};
    const orvelle::Flip vertical{FlipDirection::Vertical};
    const struct {
        const char* name;
        std::vector<Edit> edits;
        Rows expected;
    } cases[] = {
        {"a quarter turn clockwise", {orvelle::Rotate{90}}, {{4, 1}, {5, 2}, {6, 3}}},
        {"a quarter turn counter-clockwise", {orvelle::Rotate{-90}}, {{3, 6}, {2, 5}, {1, 4}}},
        {"a half turn", {orvelle::Rotate{180}}, {{6, 5, 4}, {3, 2, 1}}},
        {"both flips make a half turn", {horizontal, vertical}, {{6, 5, 4}, {3, 2, 1}}},
        {"a flip left to right", {horizontal}, {{3, 2, 1}, {6, 5, 4}}},
        {"a flip top to bottom", {vertical}, {{4, 5, 6}, {1, 2, 3}}},
        {"there and back", {orvelle::Rotate{90}, orvelle::Rotate{-90}}, START},
        {"four quarter turns", {orvelle::Rotate{90}, orvelle::Rotate{90}, orvelle::Rotate{90}, orvelle::Rotate{90}}, START},
        {"crop after a turn works on the turned picture", {orvelle::Rotate{90}, orvelle::Crop{{0, 1, 2, 3}}}, {{5, 2}, {6, 3}}},
        {"the DPI as metadata keeps every pixel", {orvelle::SetDpi{{300, 300}}}, START},
    };
    // Each edit works on the result of the one before. In the crop case the turn gives {4, 1}, {5,
    // 2}, {6, 3}; the box is left 0, top 1, right 2, bottom 3 with the last two exclusive, which
    // keeps the lower two rows. On the unturned picture, two rows high, that box would not fit.
    for (const auto& c : cases) {
        RasterImage image = grey(START);
        for (const Edit& edit : c.edits) image = orvelle::apply_edit(image, edit);
        EXPECT_EQ(rows_of(image), c.expected) << c.name;
    }
}

TEST(ApplyEdit, LeavesItsOperandAlone) {
    const RasterImage start = grey(START);
    // The results are dropped on purpose: only the operand matters, since a result may share its
    // pixel buffer and a write through it could show up here.
    for (const Edit& edit : std::vector<Edit>{orvelle::Rotate{90}, orvelle::Flip{}, orvelle::SetDpi{{300, 300}},
                                              orvelle::Resize{6, 4}})
        orvelle::apply_edit(start, edit);
    EXPECT_EQ(rows_of(start), START);
    // SetDpi must store its pair in the result's own info, not in the operand's.
    EXPECT_TRUE(start.info().empty());
}

TEST(ApplyEdit, DpiEditsSetThePairAsGiven) {
    const RasterImage start = test_support::pattern_image(Mode::RGB, 40, 20);
    // The two halves differ and one is fractional, so swapping or rounding them would fail the
    // comparisons.
    const imaging::NumberPair dpi{300, 299.5};

    const RasterImage metadata = orvelle::apply_edit(start, orvelle::SetDpi{dpi});
    EXPECT_EQ(metadata.buffer_identity(), start.buffer_identity()) << "no pixel is copied";
    EXPECT_EQ(std::get<imaging::NumberPair>(*imaging::dpi_of(metadata.info())), dpi);

    // One side doubles and the other halves, which shows that the size is taken as given and not
    // worked out from the DPI or the aspect ratio.
    const RasterImage resampled = orvelle::apply_edit(start, orvelle::ResampleToDpi{80, 10, dpi});
    EXPECT_EQ(resampled.width(), 80);
    EXPECT_EQ(resampled.height(), 10);
    EXPECT_EQ(std::get<imaging::NumberPair>(*imaging::dpi_of(resampled.info())), dpi);
}

// The sides of ResampleToDpi are 64-bit: 1 << 40 must reach the message as 1099511627776, not cut
// down to an int. The crop box is refused because its right edge, 1, lies left of its left edge,
// 2.
TEST(ApplyEdit, RefusesWhatCannotBeDone) {
    const RasterImage start = grey(START);
    const struct {
        Edit edit;
        const char* message;
    } cases[] = {
        {orvelle::Rotate{45}, "cannot rotate by 45 degrees"},
        {orvelle::ResampleToDpi{0, 10, {}}, "0 x 10"},
        {orvelle::ResampleToDpi{std::int64_t{1} << 40, 10, {}}, "1099511627776 x 10"},
        {orvelle::Crop{{2, 0, 1, 2}}, "crop box"},
    };
    for (const auto& c : cases) {
        // Caught by hand because the message is checked too, and only for the part that names the
        // bad value. An edit that throws nothing reaches ADD_FAILURE, which records it and lets
        // the remaining cases run.
        try {
            orvelle::apply_edit(start, c.edit);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const imaging::Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

// The words are matched with their case. A half turn is written 180, as in the table of sequences,
// and rotation() refuses -180.
TEST(FlipDirection, KnowsTheTwoWordsOnly) {
    EXPECT_EQ(orvelle::flip_direction("horizontal"), FlipDirection::Horizontal);
    EXPECT_EQ(orvelle::flip_direction("vertical"), FlipDirection::Vertical);
    EXPECT_THROW(orvelle::flip_direction("Horizontal"), imaging::Error);
    EXPECT_THROW(orvelle::rotation(-180), imaging::Error);
}

}  // namespace
