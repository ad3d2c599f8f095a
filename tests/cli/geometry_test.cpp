// --resize's sizes that keep the aspect ratio, rounded as ImageMagick rounds
// them (the expected sizes are what `convert -resize` gives).
#include <gtest/gtest.h>

#include "tools/orvelle-cli/geometry.h"

namespace {

using orvelle_cli::ScaledResize;

TEST(Geometry, ScaledSizesRoundHalvesUpAndNeverReachZero) {
    struct Case {
        int width, height;
        // Each case sets just one of percent, width and height, in that order; the two left at 0
        // are unset, and the missing side follows from the aspect ratio.
        ScaledResize resize;
        int expected_width, expected_height;
    };
    // Half of 1001 is 500.5, which gives 501; height 600 gives 1600 * 600 / 1001 = 959.04, so 959;
    // width 1 of a 5x3 picture gives height 0.6, so 1.
    const Case cases[] = {
        {1600, 1001, {50, 0, 0}, 800, 501},
        {1600, 1001, {0, 800, 0}, 800, 501},
        {1600, 1001, {0, 0, 600}, 959, 600},
        {1600, 1001, {33.3, 0, 0}, 533, 333},
        {1600, 1001, {1, 0, 0}, 16, 10},
        {5, 3, {50, 0, 0}, 3, 2},
        {5, 3, {150, 0, 0}, 8, 5},
        {5, 3, {0, 2, 0}, 2, 1},
        {5, 3, {0, 0, 1}, 2, 1},
        {5, 3, {0, 1, 0}, 1, 1},
        {3, 1, {50, 0, 0}, 2, 1},
        {3, 1, {0, 0, 2}, 6, 2},
        {3, 1, {10, 0, 0}, 1, 1},  // ImageMagick refuses a side of 0; here it stays 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " by " << c.resize.percent << "% "
                                        << c.resize.width << "x" << c.resize.height);
        const orvelle::Resize size = orvelle_cli::resolve(c.resize, c.width, c.height);
        EXPECT_EQ(size.width, c.expected_width);
        EXPECT_EQ(size.height, c.expected_height);
    }
}

TEST(Geometry, ParsesEachFormAndRefusesTheRest) {
    // Pass only texts that parse to a scaled size: the result is dereferenced unchecked, and
    // std::get throws if it holds an exact size.
    const auto scaled = [](const char* text) { return std::get<ScaledResize>(*orvelle_cli::parse_resize(text)); };
    EXPECT_EQ(scaled("50%").percent, 50);
    EXPECT_EQ(scaled("12.5%").percent, 12.5);
    EXPECT_EQ(scaled("800x").width, 800);
    EXPECT_EQ(scaled("x600").height, 600);
    // With both sides given no source size is needed, so the parser already yields a finished
    // Edit.
    const auto exact = std::get<orvelle::Edit>(*orvelle_cli::parse_resize("30x20"));
    EXPECT_EQ(std::get<orvelle::Resize>(exact).width, 30);
    EXPECT_EQ(std::get<orvelle::Resize>(exact).height, 20);
    // Fractions pass in percentages only: "12.5%" parses, "1.5x" does not.
    for (const char* bad : {"", "x", "%", "0%", "-1%", "0x", "x0", "10", "10x20x30", "ax", "1.5x", "50%%", "inf%"})
        EXPECT_FALSE(orvelle_cli::parse_resize(bad)) << bad;
}

}  // namespace
