// The Apple icon files of the corpus: every entry decodes as a frame of the
// size its type or header gives, and frames match the test-write-<n>.png
// pictures they were made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "conformance/reference_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Size = std::pair<int, int>;

fs::path icns_dir() { return test_support::corpus_dir() / "icns"; }

TEST(IcnsConformance, EveryEntryIsAFrameInFileOrder) {
    REQUIRE_CORPUS();
    const std::map<std::string, std::vector<Size>> expected{
        // it32, ih32, il32, is32 (their masks are no frames)
        {"test-32bit.icns", {{128, 128}, {48, 48}, {32, 32}, {16, 16}}},
        // ich8 icl8 ics8 icm8, ich4 icl4 ics4 icm4, ich# ICN# ics# icm#
        {"test-legacy.icns",
         {{48, 48}, {32, 32}, {16, 16}, {16, 12}, {48, 48}, {32, 32}, {16, 16}, {16, 12}, {48, 48}, {32, 32},
          {16, 16}, {16, 12}}},
        // after the table of contents: ic07 ic08 ic09 ic10 icp4 icp5 icp6, sized by their PNG headers
        {"test-png.icns", {{128, 128}, {256, 256}, {512, 512}, {1024, 1024}, {16, 16}, {32, 32}, {64, 64}}},
    };
    for (const auto& [name, sizes] : expected) {
        SCOPED_TRACE(name);
        std::vector<Size> seen;
        for (const auto& frame : conformance::decode_all_frames(icns_dir() / name)) seen.emplace_back(frame.width, frame.height);
        EXPECT_EQ(seen, sizes);
    }
}

// Mean difference per channel of colours premultiplied by alpha, so that edge
// pixels count by how much they show.
double mean_premultiplied_difference(const conformance::Rgba& a, const conformance::Rgba& b) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < a.bytes.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            sum += std::abs(a.bytes[i + c] * a.bytes[i + 3] - b.bytes[i + c] * b.bytes[i + 3]) / 255.0;
        sum += std::abs(a.bytes[i + 3] - b.bytes[i + 3]);
    }
    return sum / double(a.bytes.size());
}

TEST(IcnsConformance, FramesMatchThePicturesTheyWereMadeFrom) {
    REQUIRE_CORPUS();
    // The 24-bit entries store colour and mask apart, which moves partly
    // transparent pixels by 1-2 levels. The PNG entries were stored as
    // palettes with 1-bit alpha, so only their edges differ, by much.
    struct Tolerance {
        int max_difference;
        double mean_premultiplied_difference;
    };
    const std::map<std::string, Tolerance> tolerance{{"test-32bit.icns", {2, 0.1}}, {"test-png.icns", {255, 6.0}}};
    for (const auto& [name, allowed] : tolerance) {
        SCOPED_TRACE(name);
        int compared = 0;
        for (const auto& frame : conformance::decode_all_frames(icns_dir() / name)) {
            const fs::path picture = icns_dir() / ("test-write-" + std::to_string(frame.width) + ".png");
            if (!fs::exists(picture)) continue;
            SCOPED_TRACE(picture.filename().string());
            const conformance::Rgba reference = conformance::decode_rgba(picture);
            EXPECT_LE(conformance::max_difference(frame, reference), allowed.max_difference);
            EXPECT_LE(mean_premultiplied_difference(frame, reference), allowed.mean_premultiplied_difference);
            ++compared;
        }
        EXPECT_GE(compared, 3);
    }
}

}  // namespace
