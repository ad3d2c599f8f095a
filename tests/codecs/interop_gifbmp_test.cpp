// GIF and BMP files we write, read by ImageMagick with the same pixels; and the
// corpus animations composited by ImageMagick frame by frame as we do. Skipped
// where ImageMagick is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using imaging::Mode;
using Bytes = std::vector<std::uint8_t>;

bool image_magick_present() {
    return std::system("command -v identify > /dev/null 2>&1 && command -v convert > /dev/null 2>&1") == 0;
}

// Runs a shell command whose output goes to `out`; true when it succeeded.
bool run_into(const std::string& command, const fs::path& out) {
    return std::system((command + " > '" + out.string() + "' 2> /dev/null").c_str()) == 0;
}

std::string identify(const fs::path& file, const test_support::TempDir& dir) {
    const fs::path out = dir / "identify.txt";
    if (!run_into("identify -format '%m %w %h' '" + file.string() + "'", out)) return "identify failed";
    const Bytes text = test_support::read_file(out);
    return {text.begin(), text.end()};
}

// Every frame, composited, as RGBA bytes one after the other.
Bytes image_magick_rgba(const fs::path& file, const test_support::TempDir& dir, bool coalesce = false) {
    const fs::path out = dir / "pixels.rgba";
    const std::string frames = coalesce ? "' -coalesce" : "[0]'";
    if (!run_into("convert '" + file.string() + frames + " -depth 8 rgba:-", out)) return {};
    return test_support::read_file(out);
}

// Largest difference of any channel; pixels that are clear in both may differ in colour.
int worst_difference(const Bytes& a, const Bytes& b) {
    int worst = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        if (a[i + 3] == 0 && b[i + 3] == 0) continue;
        for (std::size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
    }
    return worst;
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
    const std::string identified = identify(path, dir);
    EXPECT_TRUE(identified == name + " 13 7" || identified == name + "3 13 7") << identified;
    // What we read back from our file is what ImageMagick reads from it.
    const Bytes ours = test_support::rgba_bytes(imaging::open_image(path));
    const Bytes theirs = image_magick_rgba(path, dir);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_EQ(worst_difference(ours, theirs), 0);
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
    return worst_difference(ours, masked);
}

// Disposal and transparency as another decoder composites them, on every frame.
TEST(GifInterop, CorpusAnimationsCompositeAsImageMagickDoes) {
    SKIP_WITHOUT_CORPUS();
    if (!image_magick_present()) GTEST_SKIP() << "ImageMagick is not installed";
    test_support::TempDir dir;
    for (const fs::path& file : corpus_gifs()) {
        SCOPED_TRACE(file.filename().string());
        const Bytes theirs = image_magick_rgba(file, dir, true);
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
