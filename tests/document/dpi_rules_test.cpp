#include <gtest/gtest.h>

#include "document/dpi_rules.h"

namespace dpi_rules = orvelle::dpi_rules;

namespace {

struct SideCase {
    int pixels;
    double stored;
    int new_dpi;
    std::int64_t expected;
};

class ResampledSide : public ::testing::TestWithParam<SideCase> {};

TEST_P(ResampledSide, DividesFirstThenMultipliesThenRoundsTiesToEven) {
    const SideCase c = GetParam();
    EXPECT_EQ(dpi_rules::resampled_side(c.pixels, c.stored, c.new_dpi), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResampledSide,
    ::testing::Values(SideCase{100, 72, 300, 417},
                      // 21 / 300 * 150 is 10.500000000000002; multiplying first would give 10
                      SideCase{21, 300, 150, 11},
                      // 55 / 300 * 150 is 27.499999999999996; multiplying first would give 28
                      SideCase{55, 300, 150, 27},
                      // a slightly low stored DPI grows a large side by one pixel
                      SideCase{5000, 71.9836, 72, 5001},
                      // an exact half goes to the even neighbour
                      SideCase{1, 2, 1, 0}, SideCase{3, 2, 1, 2},
                      // a stored 0 counts as 72
                      SideCase{144, 0, 300, 600},
                      // far past any image size, still a number to report
                      SideCase{1000000000, 1, 5000, 5000000000000}));

TEST(DpiStartValue, RoundsTiesToEvenClampsAndTreatsZeroAsUnset) {
    EXPECT_EQ(dpi_rules::start_value(299.5), 300);
    EXPECT_EQ(dpi_rules::start_value(300.5), 300);
    EXPECT_EQ(dpi_rules::start_value(0.0), 72);
    EXPECT_EQ(dpi_rules::start_value(0.5), 1);
    EXPECT_EQ(dpi_rules::start_value(7200.0), 5000);
    EXPECT_EQ(dpi_rules::start_value(1e300), 5000);
}

TEST(DpiRoundedText, HandlesHalvesAndHugeValues) {
    EXPECT_EQ(dpi_rules::rounded_text(72.5), "72");
    EXPECT_EQ(dpi_rules::rounded_text(73.5), "74");
    EXPECT_EQ(dpi_rules::rounded_text(-0.2), "0");
    EXPECT_EQ(dpi_rules::rounded_text(1e20), "100000000000000000000");
}

TEST(StoredDpi, ReadsPairsAndSingleNumbersAndDefaultsTo72) {
    imaging::InfoMap info;
    EXPECT_EQ(dpi_rules::stored_dpi(info).x, 72.0);
    info["dpi"] = imaging::NumberPair{299.5, 300};
    EXPECT_EQ(dpi_rules::stored_dpi(info).x, 299.5);
    EXPECT_EQ(dpi_rules::stored_dpi(info).y, 300.0);
    info["dpi"] = std::int64_t{96};
    EXPECT_EQ(dpi_rules::stored_dpi(info).y, 96.0);
    info["dpi"] = std::string("high");
    EXPECT_EQ(dpi_rules::stored_dpi(info).x, 72.0);
}

}  // namespace
