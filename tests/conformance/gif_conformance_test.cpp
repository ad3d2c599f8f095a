// Every GIF of the peer suite: frame 0 against its reference rendering (the
// first picture of the animation on its logical screen), and every frame readable.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "conformance/reference_support.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the GIF corpus through the decoder twice: once comparing the opening picture with a
// reference by exact RGBA values, once stepping through the frames with seek until EndOfFrames.
// The first test skips files without a reference, while the second demands a known frame count for
// each file it meets. Both need the corpus to be present.
TEST(GifConformance, FirstFrameMatchesItsReference) {
    REQUIRE_CORPUS();
    const auto files = conformance::peer_images("gif");
    ASSERT_FALSE(files.empty());
    // Files that fail to decode or lack a reference are skipped, so this count keeps the test from
    // passing without a single comparison.
    int compared = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::optional<conformance::Rgba> ours = conformance::decode_rgba_or_add_failure(file);
        if (!ours) continue;
        const auto reference_file = conformance::reference_for(file);
        if (!reference_file) continue;
        ++compared;
        const conformance::Rgba reference = conformance::decode_rgba(*reference_file);
        // A size mismatch ends the whole test, since comparing pixels by position needs equal
        // sizes.
        ASSERT_EQ(ours->width, reference.width);
        ASSERT_EQ(ours->height, reference.height);
        EXPECT_EQ(conformance::max_difference(*ours, reference), 0);
    }
    EXPECT_GT(compared, 0);
}

// Frame counts as the files' image descriptors give them.
TEST(GifConformance, EveryFrameDecodesUntilTheEnd) {
    REQUIRE_CORPUS();
    const std::map<std::string, int> frames{
        {"any-disposal.gif", 5}, {"border_touching_layers.gif", 2}, {"interlaced.gif", 1},
        {"issue_1455_undersized.gif", 2}, {"large-gif-anim-combine.gif", 2},
        {"large-gif-anim-full-frame-replace.gif", 2}, {"mixed-disposal.gif", 5}, {"oob.gif", 1},
        {"alpha_gif_a.gif", 1}, {"issue_1455_oversized.gif", 1}, {"sample_1.gif", 1},
    };
    for (const fs::path& file : conformance::peer_images("gif")) {
        SCOPED_TRACE(file.filename().string());
        const auto expected = frames.find(file.filename().string());
        ASSERT_NE(expected, frames.end()) << "a new corpus file: add its frame count";
        imaging::ImageFile opened = imaging::ImageFile::open(file);
        // Taken from frame 0, which is current after opening; later frames must keep this size
        // even where their own image covers less of the screen.
        const int width = opened.image().width();
        const int height = opened.image().height();
        // With a count of 5 this seeks to 1, 2, 3 and 4; with a count of 1 it does not run.
        for (int n = 1; n < expected->second; ++n) {
            ASSERT_NO_THROW(opened.seek(n)) << "frame " << n;
            EXPECT_EQ(opened.image().width(), width);
            EXPECT_EQ(opened.image().height(), height);
        }
        // Catches frames beyond the table's count, as the loop catches missing ones: for a count
        // of 5, seek(5) must throw.
        EXPECT_THROW(opened.seek(expected->second), imaging::EndOfFrames);
    }
}

}  // namespace
