// Every PNG of the corpus decodes: the peer suite's against its reference
// renderings, the PNG suite into the mode its file names promise, each
// interlaced file to the same colours as its progressive twin.
#include <gtest/gtest.h>

#include <algorithm>

#include "conformance/peer_suite_check.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> png_suite_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(test_support::corpus_dir() / "pngsuite"))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The suite's names end in colour type, a letter and bit depth ("...0g16",
// "...3p04"); "tb" (a background chunk with a transparent colour) and "tp1"
// mean a tRNS chunk is present, "tp0" that it is not.
std::string mode_the_name_promises(const std::string& stem) {
    const char colour = stem[stem.size() - 4];
    const int depth = std::stoi(stem.substr(stem.size() - 2));
    const bool transparent = stem.find("tb") != std::string::npos || stem.find("tp1") != std::string::npos;
    switch (colour) {
    case '0': return transparent ? "LA" : depth == 1 ? "1" : depth == 16 ? "I;16" : "L";
    case '2': return transparent ? "RGBA" : "RGB";
    case '3': return "P";
    case '4': return "LA";
    default: return "RGBA";
    }
}

TEST(PngConformance, PeerSuiteImagesMatchTheirReferences) {
    REQUIRE_CORPUS();
    conformance::expect_peer_images_match("png", {});
}

TEST(PngConformance, PngSuiteDecodesIntoTheModeOfEachFile) {
    REQUIRE_CORPUS();
    const auto files = png_suite_files();
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        const std::string stem = file.stem().string();
        SCOPED_TRACE(stem);
        // The suite's deliberately corrupt files start with "x".
        if (stem.starts_with("x")) {
            EXPECT_THROW(imaging::open_image(file), imaging::Error);
            continue;
        }
        const imaging::RasterImage image = imaging::open_image(file);
        EXPECT_EQ(image.mode_name(), mode_the_name_promises(stem));
        EXPECT_EQ(image.format(), "PNG");
        EXPECT_EQ(image.width(), 32);
        EXPECT_EQ(image.height(), 32);
    }
}

TEST(PngConformance, InterlacedFilesMatchTheirProgressiveTwins) {
    REQUIRE_CORPUS();
    const fs::path suite = test_support::corpus_dir() / "pngsuite";
    int compared = 0;
    for (const fs::path& file : png_suite_files()) {
        const std::string name = file.filename().string();
        if (!name.starts_with("i") || !fs::exists(suite / name.substr(1))) continue;
        SCOPED_TRACE(name);
        const imaging::RasterImage interlaced = imaging::open_image(file);
        const imaging::RasterImage progressive = imaging::open_image(suite / name.substr(1));
        EXPECT_EQ(interlaced.mode(), progressive.mode());
        // Palettes may be ordered differently: compare colours.
        EXPECT_EQ(test_support::rgba_bytes(interlaced), test_support::rgba_bytes(progressive));
        ++compared;
    }
    EXPECT_GT(compared, 0) << "no interlaced pairs found";
}

TEST(PngConformance, TransparentGreyAndColourBecomeAlpha) {
    REQUIRE_CORPUS();
    // tRNS names one grey or colour value; those pixels alone are transparent.
    for (const char* name : {"ftbbn0g04.png", "ftbrn2c08.png", "ftbwn0g16.png"}) {
        SCOPED_TRACE(name);
        const imaging::RasterImage image = imaging::open_image(test_support::corpus_dir() / "pngsuite" / name);
        const std::vector<std::uint8_t> rgba = test_support::rgba_bytes(image);
        std::size_t transparent = 0, opaque = 0;
        for (std::size_t i = 3; i < rgba.size(); i += 4) {
            transparent += rgba[i] == 0;
            opaque += rgba[i] == 255;
        }
        EXPECT_GT(transparent, 0u);
        EXPECT_GT(opaque, 0u);
        EXPECT_EQ(transparent + opaque, rgba.size() / 4);
    }
}

}  // namespace
