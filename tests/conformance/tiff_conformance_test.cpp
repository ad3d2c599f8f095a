// Every TIFF of the peer suite decodes and matches its reference; the suite's
// damaged files either decode or fail with a TIFF error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "conformance/peer_suite_check.h"
#include "conformance/reference_support.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Files with associated alpha: their reference shows the stored, premultiplied
// colour, where the decoder hands out straight colour.
const std::set<std::string> kAssociatedAlpha{"hpredict.tiff", "hpredict_packbits.tiff"};

TEST(TiffConformance, EveryImageDecodesAndMatchesItsReference) {
    REQUIRE_CORPUS();
    conformance::expect_peer_images_match("tiff", {}, kAssociatedAlpha);
}

TEST(TiffConformance, AssociatedAlphaPremultipliedAgainEqualsTheStoredColour) {
    REQUIRE_CORPUS();
    for (const fs::path& file : conformance::peer_images("tiff")) {
        if (!kAssociatedAlpha.contains(file.filename().string())) continue;
        SCOPED_TRACE(file.filename().string());
        conformance::Rgba ours = conformance::decode_rgba(file);
        const conformance::Rgba stored = conformance::decode_rgba(*conformance::reference_for(file));
        ASSERT_EQ(ours.bytes.size(), stored.bytes.size());
        EXPECT_GT(conformance::max_difference(ours, stored), 0) << "colour was not unpremultiplied";
        for (std::size_t i = 0; i < ours.bytes.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                ours.bytes[i + c] = std::uint8_t((ours.bytes[i + c] * ours.bytes[i + 3] + 127) / 255);
        EXPECT_EQ(conformance::max_difference(ours, stored), 0)
            << "unpremultiplied by rounding, the colour premultiplies back exactly";
    }
}

TEST(TiffConformance, DamagedFilesDecodeOrFailWithATiffError) {
    REQUIRE_CORPUS();
    const auto files = conformance::peer_bad_files("tiff");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        try {
            const imaging::RasterImage image = imaging::open_image(file);
            EXPECT_FALSE(image.empty());
        } catch (const imaging::Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("TIFF: ")) << e.what();
        }
    }
}

}  // namespace
