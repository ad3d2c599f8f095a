// GIF and BMP files we write, read by ImageMagick with the same pixels; and the
// corpus animations composited by ImageMagick frame by frame as we do. Skipped
// where ImageMagick is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/file.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using imaging::Mode;
using Bytes = std::vector<std::uint8_t>;

bool image_magick_present() {
    return test_support::program_present("identify") && test_support::program_present("convert");
}

std::string identify(const fs::path& file) {
    const test_support::CommandResult result =
        test_support::run_command("identify -format '%m %w %h' " + test_support::shell_quoted(file.string()) +
                                  " 2> /dev/null");
    return result.status == 0 ? result.output : "identify failed";
}

// Every frame, composited, as RGBA bytes one after the other.
Bytes image_magick_rgba(const fs::path& file, bool coalesce = false) {
    const std::string source = test_support::shell_quoted(file.string() + (coalesce ? "" : "[0]"));
    const test_support::CommandResult result = test_support::run_command(
        "convert " + source + (coalesce ? " -coalesce" : "") + " -depth 8 rgba:- 2> /dev/null");
    if (result.status != 0) return {};
    return Bytes(result.output.begin(), result.output.end());
}

std::vector<fs::path> corpus_gifs() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(test_support::corpus_dir() / "peer-suite/images/gif"))
        if (entry.path().extension() == ".gif") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class WrittenFiles : public ::testing::TestWithParam<std::tuple<const char*, Mode>> {};

TEST_P(WrittenFiles, ImageMagickReadsThemWithOurPixels) {
    if (!image_magick_present()) GTEST_SKIP() << "ImageMagick is not installed";
    const auto [format, mode] = GetParam();
    test_support::TempDir dir;
    const fs::path path = dir / (std::string("out.") + format);
    imaging::SaveOptions options;
    options.dpi = imaging::NumberPair{300, 300};
    imaging::save_image(test_support::pattern_image(mode, 13, 7), path, std::nullopt, options);

    std::string name(format);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    // ImageMagick names files with a 40-byte header "BMP3".
    const std::string identified = identify(path);
    EXPECT_TRUE(identified == name + " 13 7" || identified == name + "3 13 7") << identified;
    // What we read back from our file is what ImageMagick reads from it.
    const Bytes ours = test_support::rgba_bytes(imaging::open_image(path));
    const Bytes theirs = image_magick_rgba(path);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_EQ(test_support::max_rgba_difference(ours, theirs), 0);
}

INSTANTIATE_TEST_SUITE_P(
    GifAndBmp, WrittenFiles,
    ::testing::Values(std::tuple{"bmp", Mode::One}, std::tuple{"bmp", Mode::L}, std::tuple{"bmp", Mode::P},
                      std::tuple{"bmp", Mode::RGB}, std::tuple{"bmp", Mode::RGBA}, std::tuple{"gif", Mode::One},
                      std::tuple{"gif", Mode::L}, std::tuple{"gif", Mode::P}, std::tuple{"gif", Mode::RGB},
                      std::tuple{"gif", Mode::RGBA}),
    [](const auto& info) {
        const std::string mode(imaging::mode_name(std::get<1>(info.param)));
        return std::string(std::get<0>(info.param)) + "_" + (mode == "1" ? "One" : mode);
    });

// Where our picture is clear, ImageMagick shows the screen's background colour
// instead (browsers show it clear, as we do): compare the other pixels.
int worst_difference_where_opaque(const Bytes& ours, const Bytes& theirs) {
    Bytes masked = theirs;
    for (std::size_t i = 0; i + 3 < ours.size(); i += 4)
        if (ours[i + 3] == 0) masked[i + 3] = 0;
    return test_support::max_rgba_difference(ours, masked);
}

// Disposal and transparency as another decoder composites them, on every frame.
TEST(GifInterop, CorpusAnimationsCompositeAsImageMagickDoes) {
    REQUIRE_CORPUS();
    if (!image_magick_present()) GTEST_SKIP() << "ImageMagick is not installed";
    for (const fs::path& file : corpus_gifs()) {
        SCOPED_TRACE(file.filename().string());
        const Bytes theirs = image_magick_rgba(file, true);
        imaging::ImageFile ours = imaging::ImageFile::open(file);
        const std::size_t frame_bytes = std::size_t(ours.image().width()) * std::size_t(ours.image().height()) * 4;
        ASSERT_GT(theirs.size(), 0u);
        ASSERT_EQ(theirs.size() % frame_bytes, 0u);
        for (std::size_t n = 0; n < theirs.size() / frame_bytes; ++n) {
            if (n) ours.seek(int(n));
            const Bytes frame(theirs.begin() + std::ptrdiff_t(n * frame_bytes),
                              theirs.begin() + std::ptrdiff_t((n + 1) * frame_bytes));
            EXPECT_EQ(worst_difference_where_opaque(test_support::rgba_bytes(ours.image()), frame), 0) << "frame " << n;
        }
    }
}

}  // namespace
