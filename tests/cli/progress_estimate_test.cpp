// The progress line's estimate of the time left: from the rows done across
// the files under way, not from finished files alone, so that it shrinks
// while a big file is worked on.
#include <gtest/gtest.h>

#include <vector>

#include "tools/orvelle-cli/progress_line.h"

namespace {

using orvelle_cli::FileProgress;
using imaging::RowStage;

constexpr FileProgress kWaiting{};
constexpr FileProgress decoding(int done, int rows) { return {true, RowStage::Decoding, done, rows}; }
constexpr FileProgress encoding(int done, int rows) { return {true, RowStage::Encoding, done, rows}; }

TEST(ProgressEstimate, ShareDoneCountsTheRowsOfFilesUnderWay) {
    struct Case {
        const char* what;
        std::size_t finished;
        std::vector<FileProgress> files;
        double share;
    };
    const FileProgress finished_file{false, RowStage::Encoding, 100, 100};
    const Case cases[] = {
        {"nothing started", 0, {kWaiting, kWaiting}, 0},
        {"one of two finished", 1, {finished_file, kWaiting}, 0.5},
        {"a quarter of the decoding", 0, {decoding(30, 120)}, 0.125},
        {"half of the encoding", 0, {encoding(60, 120)}, 0.75},
        {"running before any rows", 0, {{true, RowStage::Decoding, 0, 0}}, 0},
        {"a finished file counts once", 1, {finished_file}, 1},
        {"finished, encoding and decoding", 1, {finished_file, encoding(40, 100), decoding(60, 100)}, 2.0 / 3},
        {"no files", 0, {}, 1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(orvelle_cli::share_done(c.finished, c.files), c.share) << c.what;
}

TEST(ProgressEstimate, TimeLeftFollowsThePaceSoFar) {
    EXPECT_DOUBLE_EQ(*orvelle_cli::seconds_left(2.0, 0.5), 2.0);
    EXPECT_DOUBLE_EQ(*orvelle_cli::seconds_left(3.0, 0.75), 1.0);
    EXPECT_FALSE(orvelle_cli::seconds_left(1.0, 0).has_value());
    EXPECT_FALSE(orvelle_cli::seconds_left(1.0, 1).has_value());
}

// One small file done of three and two big ones under way: counting finished
// files only, the estimate doubles from 2.1 s to 2.8 s (4.2 s, then 5.6 s
// left); from their rows it shrinks as they advance.
TEST(ProgressEstimate, ShrinksWhileBigFilesAdvance) {
    const FileProgress finished_file{false, RowStage::Encoding, 10, 10};
    const std::vector<FileProgress> early = {finished_file, encoding(40, 100), decoding(60, 100)};
    const std::vector<FileProgress> later = {finished_file, encoding(80, 100), encoding(10, 100)};
    const double at_first = *orvelle_cli::seconds_left(2.1, orvelle_cli::share_done(1, early));
    const double then = *orvelle_cli::seconds_left(2.8, orvelle_cli::share_done(1, later));
    EXPECT_NEAR(at_first, 1.05, 1e-9);
    EXPECT_LT(then, at_first);
}

}  // namespace
