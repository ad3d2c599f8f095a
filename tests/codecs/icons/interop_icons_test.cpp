// The icon files we write, read by other tools: ImageMagick lists and decodes
// every ICO entry, icns2png (libicns) lists every ICNS entry. Skipped where
// the tools are not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/file.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

using test_support::program_present;

// Standard output of a shell command (standard error dropped).
std::string output_of(const std::string& command) { return test_support::run_command(command + " 2> /dev/null").output; }

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(IconInterop, ImageMagickListsAndDecodesEveryIcoEntry) {
    if (!program_present("identify") || !program_present("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    test_support::TempDir dir;
    const auto path = dir / "set.ico";
    // The longer side, 300, exceeds 256, so the full set of seven sides is expected. The 3:2 shape
    // also puts transparent bands in the entries: at side 16 the picture is 16 x 11.
    const imaging::RasterImage source = test_support::pattern_image(imaging::Mode::RGBA, 300, 200);
    imaging::save_image(source, path);

    const std::string listing = output_of("identify '" + path.string() + "'");
    const std::vector<std::string> sizes{"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"};
    // identify prints one line per entry, so newlines count the entries; an extra or missing one
    // fails here even if the searches below succeed.
    EXPECT_EQ(occurrences(listing, "\n"), sizes.size()) << listing;
    imaging::ImageFile ours = imaging::ImageFile::open(path);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        // ImageMagick picks one picture of a file by a zero-based index in brackets, as in
        // set.ico[0], and its listing repeats that name.
        const std::string entry = path.string() + "[" + std::to_string(i) + "]";
        EXPECT_NE(listing.find(entry + " " + (i + 1 == sizes.size() ? "PNG " : "ICO ") + sizes[i]), std::string::npos)
            << listing;
        if (i) ours.seek(int(i));
        // Raw RGBA has no header, just four bytes per pixel, so the 16x16 entry must give 1024
        // bytes.
        const std::string output = output_of("convert '" + entry + "' -depth 8 rgba:-");
        const std::vector<std::uint8_t> theirs(output.begin(), output.end());
        const std::vector<std::uint8_t> mine = test_support::rgba_bytes(ours.image());
        // Stops the test before the comparison when convert failed and printed nothing.
        ASSERT_EQ(theirs.size(), mine.size());
        EXPECT_EQ(test_support::max_rgba_difference(mine, theirs), 0) << "the colour of clear pixels is free";
    }
}

TEST(IconInterop, Icns2pngListsEveryIcnsEntry) {
    if (!program_present("icns2png")) GTEST_SKIP() << "icns2png (icnsutils) is not installed";
    test_support::TempDir dir;
    const auto path = dir / "set.icns";
    imaging::save_image(test_support::pattern_image(imaging::Mode::RGBA, 1024, 1024), path);

    const std::string listing = output_of("icns2png -l '" + path.string() + "'");
    // The quotes are part of the search text, so only a whole four-character type matches; 'TOC '
    // is padded with a space.
    for (const char* type : {"'TOC '", "'icp4'", "'icp5'", "'icp6'", "'ic07'", "'ic08'", "'ic09'", "'ic10'"})
        EXPECT_EQ(occurrences(listing, type), 1u) << type << " in\n" << listing;
    // The table of contents counts as an element beside the seven pictures.
    EXPECT_NE(listing.find("8 elements total"), std::string::npos) << listing;
    // libicns 0.8 predates the PNG types below 256 (it shows them as 0x0) but decodes these.
    for (const char* size : {"'ic08' 256x256", "'ic09' 512x512", "'ic10' 1024x1024"})
        EXPECT_NE(listing.find(size), std::string::npos) << size << " in\n" << listing;
}

}  // namespace
