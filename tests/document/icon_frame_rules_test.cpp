#include "document/icon_frame_rules.h"

#include <gtest/gtest.h>

namespace {

using orvelle::FrameSize;

// Frame sizes in file order, and the frame an order must put first.
struct ChoiceCase {
    const char* name;
    std::vector<FrameSize> sizes;
    std::size_t chosen;
};

TEST(FramePreference, RanksSquareSizesAndPutsNonSquareLast) {
    const struct {
        FrameSize size;
        int rank;
    } cases[] = {
        {{1024, 1024}, 1}, {{512, 512}, 1000}, {{256, 256}, 900}, {{128, 128}, 800},
        {{16, 16}, 16},    {{600, 600}, 600},  {{256, 128}, 0},   {{1024, 512}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvelle::frame_preference(c.size), c.rank) << orvelle::size_text(c.size);
}

TEST(IcnsFrameOrder, BestRankFirstAndEqualRanksInFileOrder) {
    const ChoiceCase cases[] = {
        {"512 beats 1024 and the rest", {{16, 16}, {128, 128}, {256, 256}, {512, 512}, {1024, 1024}}, 3},
        {"32 beats 1024", {{16, 16}, {32, 32}, {1024, 1024}}, 1},
        {"600 beats 1024", {{1024, 1024}, {600, 600}}, 1},
        {"only 1024", {{1024, 1024}}, 0},
        {"non-square only: frame 0", {{64, 32}, {128, 64}, {16, 8}}, 0},
        {"equal ranks: the lower frame number", {{48, 24}, {32, 32}, {32, 32}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(orvelle::icns_frame_order(c.sizes).front(), c.chosen) << c.name;

    const std::vector<FrameSize> ties = {{8, 4}, {16, 16}, {4, 8}, {16, 16}};
    EXPECT_EQ(orvelle::icns_frame_order(ties), (std::vector<std::size_t>{1, 3, 0, 2}));
}

TEST(IcoFrameOrder, LargestAreaThenWidthThenHeight) {
    const ChoiceCase cases[] = {
        {"largest of four", {{16, 16}, {32, 32}, {48, 48}, {256, 256}}, 3},
        {"equal area: the wider", {{128, 256}, {256, 128}}, 1},
        {"area before width", {{300, 10}, {64, 64}}, 1},
        {"equal sizes: the first", {{32, 32}, {32, 32}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(orvelle::ico_frame_order(c.sizes).front(), c.chosen) << c.name;
}

}  // namespace
