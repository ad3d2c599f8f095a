// Every ICO of the peer suite: all frames open, and the frame the reference
// rendering shows matches it pixel for pixel.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "conformance/reference_support.h"
#include "imaging/error.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Size = std::pair<int, int>;

TEST(IcoConformance, EveryFrameOfEveryFileDecodesAndTheReferenceFrameMatches) {
    REQUIRE_CORPUS();
    const std::vector<fs::path> files = conformance::peer_images("ico");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::vector<conformance::Rgba> frames;
        ASSERT_NO_THROW(frames = conformance::decode_all_frames(file));
        ASSERT_FALSE(frames.empty());
        std::string sizes;
        for (const auto& frame : frames) sizes += " " + std::to_string(frame.width) + "x" + std::to_string(frame.height);
        RecordProperty(file.filename().string(), sizes);

        const auto reference_path = conformance::reference_for(file);
        if (!reference_path) continue;
        const conformance::Rgba reference = conformance::decode_rgba(*reference_path);
        // The reference shows one entry (its renderer's favourite); some frame of that size must match it.
        int best = 256;
        for (const auto& frame : frames)
            if (frame.width == reference.width && frame.height == reference.height)
                best = std::min(best, conformance::max_difference(frame, reference));
        EXPECT_EQ(best, 0) << "no frame of " << reference.width << "x" << reference.height << " matches "
                           << reference_path->filename();
    }
}

TEST(IcoConformance, FramesFollowTheDirectoryWithTheBitmapsOwnSizes) {
    REQUIRE_CORPUS();
    const fs::path folder = test_support::corpus_dir() / "peer-suite" / "images" / "ico" / "images";
    const std::map<std::string, std::vector<Size>> expected{
        {"multiple_entries_with_different_bit_depth.ico",
         {{32, 32}, {16, 16}, {48, 48}, {32, 32}, {16, 16}, {48, 48}, {32, 32}, {24, 24}, {16, 16}}},
        {"smile.ico", {{32, 32}, {16, 16}}},
        {"bmp_v5_with_icc.ico", {{127, 64}}},
        {"lenient-bpp.ico", {{256, 256}}},  // directory says 0 x 0: 256, confirmed by the PNG
        {"truncated_mask_32bpp.ico", {{64, 64}}},  // alpha present: the cut-short mask is not needed
    };
    for (const auto& [name, sizes] : expected) {
        SCOPED_TRACE(name);
        std::vector<Size> seen;
        for (const auto& frame : conformance::decode_all_frames(folder / name)) seen.emplace_back(frame.width, frame.height);
        EXPECT_EQ(seen, sizes);
    }
}

// Damaged files end in an error naming ICO, except those whose picture is
// still plain: an entry whose directory size is smaller than the bitmap the
// file holds for it (32 x 32 at 4 bits: 744 bytes, 372 in the directory).
TEST(IcoConformance, DamagedFilesEndInAnIcoError) {
    REQUIRE_CORPUS();
    const std::vector<fs::path> files = conformance::peer_bad_files("ico");
    const std::map<std::string, Size> plain{{"Bad_smile-incorrect-image-length.ico", {32, 32}}};
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        if (const auto found = plain.find(file.filename().string()); found != plain.end()) {
            const auto frames = conformance::decode_all_frames(file);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(Size(frames[0].width, frames[0].height), found->second);
            continue;
        }
        try {
            conformance::decode_all_frames(file);
            ADD_FAILURE() << "decoded a damaged file";
        } catch (const imaging::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("ICO: ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
