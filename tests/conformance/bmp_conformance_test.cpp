// Every BMP of the peer suite against its reference rendering.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "conformance/reference_support.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Files whose reference differs on purpose: RLE pixels that a delta or an early
// end of bitmap leaves undefined are palette index 0 here (the file's first
// colour, purple in these files); the reference paints them opaque black.
const std::map<std::string, std::string> kUndefinedRlePixels{
    {"pal4rletrns.bmp", "delta codes skip pixels"},
    {"pal4rlecut.bmp", "the bitmap ends before its last rows"},
};

// Fields wider than 8 bits: the reference keeps their top 8 bits, where the
// decoder rounds v * 255 / (2^n - 1); they differ by one level.
const std::map<std::string, int> kWideFieldTolerance{{"rgb32-111110.bmp", 1}, {"rgba32-61754.bmp", 1}};

bool is_lenient(const fs::path& file) { return file.parent_path().filename() == "lenient"; }

// The differing pixels must all be undefined ones: ours the first palette colour, the reference black.
void expect_only_undefined_pixels_differ(const fs::path& file, const conformance::Rgba& ours,
                                         const conformance::Rgba& reference) {
    const imaging::RasterImage image = imaging::open_image(file);
    ASSERT_GE(image.palette_size(), 1);
    const auto& first = image.palette();
    int differing = 0;
    for (std::size_t i = 0; i < ours.bytes.size(); i += 4) {
        if (std::equal(&ours.bytes[i], &ours.bytes[i] + 4, &reference.bytes[i])) continue;
        ++differing;
        EXPECT_EQ(ours.bytes[i], first[0]);
        EXPECT_EQ(ours.bytes[i + 1], first[1]);
        EXPECT_EQ(ours.bytes[i + 2], first[2]);
        EXPECT_EQ(reference.bytes[i] | reference.bytes[i + 1] | reference.bytes[i + 2], 0);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(differing, 0) << "no longer differs from the reference: take it off the table";
}

TEST(BmpConformance, EveryImageDecodesAndMatchesItsReference) {
    REQUIRE_CORPUS();
    const auto files = conformance::peer_images("bmp");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        if (is_lenient(file)) continue;
        SCOPED_TRACE(file.filename().string());
        const std::optional<conformance::Rgba> ours = conformance::decode_rgba_or_add_failure(file);
        if (!ours) continue;
        const auto reference_file = conformance::reference_for(file);
        if (!reference_file) continue;
        const conformance::Rgba reference = conformance::decode_rgba(*reference_file);
        ASSERT_EQ(ours->width, reference.width);
        ASSERT_EQ(ours->height, reference.height);
        if (kUndefinedRlePixels.contains(file.filename().string()))
            expect_only_undefined_pixels_differ(file, *ours, reference);
        else if (const auto wide = kWideFieldTolerance.find(file.filename().string()); wide != kWideFieldTolerance.end())
            EXPECT_EQ(conformance::max_difference(*ours, reference), wide->second);
        else
            EXPECT_EQ(conformance::max_difference(*ours, reference), 0);
    }
}

// Damaged but readable files: a picture or a clear BMP error, nothing else.
TEST(BmpConformance, LenientFilesDecodeOrFailClearly) {
    REQUIRE_CORPUS();
    int seen = 0;
    for (const fs::path& file : conformance::peer_images("bmp")) {
        if (!is_lenient(file)) continue;
        ++seen;
        SCOPED_TRACE(file.filename().string());
        try {
            const imaging::RasterImage image = imaging::open_image(file);
            EXPECT_FALSE(image.empty());
        } catch (const imaging::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("BMP: ", 0), 0u) << e.what();
        }
    }
    EXPECT_GT(seen, 0);
}

TEST(BmpConformance, BadFilesEndInAClearError) {
    REQUIRE_CORPUS();
    const auto files = conformance::peer_bad_files("bmp");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        try {
            imaging::open_image(file);
            ADD_FAILURE() << "decoded without an error";
        } catch (const imaging::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("BMP", 0), 0u) << e.what();
        }
    }
}

}  // namespace
