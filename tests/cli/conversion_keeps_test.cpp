// What `orvelle-cli convert` keeps, checked with other programs' readers
// (exiftool, ImageMagick, webpinfo, tiffinfo), so that a field we write and
// read back wrongly alike still fails: frames, delays, loop count, ICC, EXIF,
// XMP, PNG text and DPI, over source and target formats. The sources are made
// by those programs too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/test_support.h"

using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using test_support::run_command;
using test_support::shell_quoted;

constexpr int kWidth = 16, kHeight = 12;
// Ghostscript's sRGB profile (Debian's libgs-common).
const std::string kProfile = "/usr/share/color/icc/ghostscript/srgb.icc";
const std::string kLongText = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "long ";
    return text + "end";
}();

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The command's standard output, failing the test when it fails.
std::string output_of(const std::string& command) {
    const test_support::CommandResult result = run_command("( " + command + " ) 2>/dev/null");
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return trimmed(result.output);
}

std::string q(const fs::path& path) { return shell_quoted(path.string()); }

// Sources made once, by ImageMagick, exiftool and img2webp.
class ConversionKeeps : public testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* program : {"convert", "exiftool", "webpinfo", "tiffinfo", "img2webp", "vips"})
            if (!test_support::program_present(program)) missing_ = program;
        if (!fs::exists(kProfile)) missing_ = kProfile.c_str();
        if (missing_) return;
        folder_ = std::make_unique<test_support::TempDir>();
        const fs::path& at = folder_->path();
        // Three frames drawn over each other and kept (disposal none), partly
        // transparent, so that the composited frames differ from the frames' own pixels.
        output_of("cd " + q(at) + " && convert -size 16x12 -dispose none"
                  " -delay 20 \\( xc:none -fill red -draw 'rectangle 0,0 7,5' \\)"
                  " -delay 40 \\( xc:none -fill lime -draw 'rectangle 4,3 11,8' \\)"
                  " -delay 60 \\( xc:none -fill blue -draw 'rectangle 9,6 15,11' \\) -loop 2 anim.gif");
        output_of("cd " + q(at) + " && convert anim.gif -coalesce frame%d.png && img2webp -loop 3 -lossless"
                  " -d 200 frame0.png -d 400 frame1.png -d 600 frame2.png -o anim.webp");
        output_of("cd " + q(at) + " && convert -size 16x12 xc:red xc:lime xc:blue -compress lzw pages.tiff");
        for (const char* name : {"photo.jpg", "photo.png", "photo.tiff", "photo.webp"})
            output_of("cd " + q(at) + " && convert -size 16x12 gradient:red-blue " + name +
                      " && exiftool -q -overwrite_original '-DateTimeOriginal=2020:01:02 03:04:05' '-XMP-dc:Title=Hello XMP'"
                      " '-ICC_Profile<=" + kProfile + "' -XResolution=150 -YResolution=150 -ResolutionUnit=inches " + name);
        // PNG keeps its resolution in pHYs, which exiftool writes as it writes EXIF's.
        output_of("cd " + q(at) + " && exiftool -q -overwrite_original -PNG:PixelsPerUnitX=5906"
                  " -PNG:PixelsPerUnitY=5906 -PNG:PixelUnits=meters photo.png");
        output_of("cd " + q(at) + " && convert -size 16x12 xc:red text.png && exiftool -q -overwrite_original"
                  " '-PNG:Title=A title' '-PNG:Author=\xC3\x9Cn\xC3\xAF Omega \xCE\xA9' text.png"
                  " && exiftool -q -overwrite_original -z '-PNG:Description=" + kLongText + "' text.png");
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        if (missing_) GTEST_SKIP() << missing_ << " is not installed (scripts/install-deps --test installs it)";
    }

    static fs::path source(const std::string& name) { return folder_->path() / name; }

    // Converts `from` to a new file of extension `to`; the output's path.
    fs::path converted(const std::string& from, const std::string& to, const std::vector<std::string>& options = {}) {
        const fs::path out = out_folder_ / (fs::path(from).stem().string() + "-" + std::to_string(++count_) + "." + to);
        std::string command = shell_quoted(ORVELLE_CLI) + " convert " + q(source(from)) + " " + q(out);
        for (const std::string& option : options) command += " " + shell_quoted(option);
        const test_support::CommandResult result = run_command(command);
        EXPECT_EQ(result.status, 0) << result.output;
        return out;
    }

    test_support::TempDir out_folder_;
    int count_ = 0;
    static inline std::unique_ptr<test_support::TempDir> folder_;
    static inline const char* missing_ = nullptr;
};

std::string extension(const fs::path& file) { return file.extension().string().substr(1); }

// The fields as another program reads them.
std::string frame_count(const fs::path& file) {
    if (extension(file) == "webp") return output_of("webpinfo " + q(file) + " | grep -c 'Chunk ANMF'");
    if (extension(file) == "tiff") return output_of("tiffinfo " + q(file) + " 2>/dev/null | grep -c 'TIFF Directory'");
    return output_of("identify -format '%s\\n' " + q(file) + " | wc -l");
}

// In milliseconds, frame after frame.
std::string delays(const fs::path& file) {
    if (extension(file) == "webp")
        return output_of("webpinfo " + q(file) + " | sed -n 's/^ *Duration: *//p' | paste -sd,");
    std::istringstream hundredths(output_of("identify -format '%T\\n' " + q(file)));
    std::string out;
    for (int cs = 0; hundredths >> cs;) out += (out.empty() ? "" : ",") + std::to_string(cs * 10);
    return out;
}

// How many times it plays: a GIF's NETSCAPE count repeats after the first.
std::string plays(const fs::path& file) {
    if (extension(file) == "webp") return output_of("webpinfo " + q(file) + " | sed -n 's/^ *Loop count *: *//p'");
    const std::string repeats = output_of("exiftool -q -q -s3 -AnimationIterations " + q(file));
    return repeats.empty() ? "1" : repeats == "Infinite" ? "0" : std::to_string(std::stoi(repeats) + 1);
}

std::string icc_matches(const fs::path& file, const fs::path& profile) {
    return output_of("exiftool -q -q -b -ICC_Profile " + q(file) + " | cmp -s - " + q(profile) + " && echo same || echo differs");
}

// exiftool's warnings go to standard output; -q -q silences them.
std::string tag(const fs::path& file, const std::string& name) {
    return output_of("exiftool -q -q -s3 -" + name + " " + q(file));
}

// Dots per inch across, as a whole number.
std::string dpi(const fs::path& file) {
    return output_of("identify -quiet -units PixelsPerInch -format '%[fx:round(resolution.x)]' " + q(file));
}

// Every composited frame, RGBA, as ImageMagick shows it, or for WebP vips
// (ImageMagick 6 composites WebP animations without their alpha): its frames
// one below the other in a PNG.
std::vector<std::string> composited_frames(const fs::path& file) {
    const std::string coalesced =
        extension(file) == "webp"
            ? "vips copy " + shell_quoted(file.string() + "[n=-1]") + " " + q(file.string() + ".png") + " && convert " +
                  q(file.string() + ".png")
            : "convert " + q(file) + " -coalesce";
    const std::string bytes = output_of(coalesced + " -depth 8 rgba:- | od -An -v -tu1 -w4");
    std::vector<std::string> frames;
    std::string frame;
    std::size_t pixels = 0;
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); start < bytes.size(); end = bytes.find('\n', start)) {
        frame += bytes.substr(start, end - start) + "\n";
        start = end == std::string::npos ? bytes.size() : end + 1;
        if (++pixels == std::size_t(kWidth * kHeight)) {
            frames.push_back(frame);
            frame.clear();
            pixels = 0;
        }
    }
    return frames;
}

// Each frame's pixels as [r, g, b, a]; transparent pixels' colour does not count.
std::vector<std::array<int, 4>> pixels_of(const std::string& frame) {
    std::vector<std::array<int, 4>> pixels;
    std::istringstream in(frame);
    std::array<int, 4> p{};
    while (in >> p[0] >> p[1] >> p[2] >> p[3]) {
        if (p[3] == 0) p = {0, 0, 0, 0};
        pixels.push_back(p);
    }
    return pixels;
}

// Each frame equal, or for a lossy target within `mean_error` per sample on
// average (a 16 x 12 picture of saturated colours blurs at its edges, some
// 6 on average; a frame composited wrongly is off by 60 and more).
void expect_same_frames(const fs::path& source, const fs::path& written, double mean_error) {
    const std::vector<std::string> expected = composited_frames(source);
    const std::vector<std::string> got = composited_frames(written);
    ASSERT_EQ(got.size(), expected.size()) << written;
    for (std::size_t f = 0; f < expected.size(); ++f) {
        const auto want = pixels_of(expected[f]), have = pixels_of(got[f]);
        ASSERT_EQ(have.size(), want.size());
        double total = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            for (std::size_t c = 0; c < 4; ++c) total += std::abs(want[i][c] - have[i][c]);
        if (mean_error == 0) EXPECT_EQ(have, want) << written << " frame " << f;
        else EXPECT_LE(total / double(want.size() * 4), mean_error) << written << " frame " << f;
    }
}

TEST_F(ConversionKeeps, AnimationsAndPagesKeepEveryFrameWithItsTiming) {
    struct Case {
        std::string from, to;
        std::string frames, delays, plays;  // delays and plays empty where the target has none
    };
    const Case cases[] = {
        // ImageMagick's -loop 2 plays twice; img2webp's -loop 3 three times.
        {"anim.gif", "gif", "3", "200,400,600", "2"},   {"anim.gif", "webp", "3", "200,400,600", "2"},
        {"anim.gif", "tiff", "3", "", ""},              {"anim.webp", "webp", "3", "200,400,600", "3"},
        {"anim.webp", "gif", "3", "200,400,600", "3"},  {"anim.webp", "tiff", "3", "", ""},
        {"pages.tiff", "tiff", "3", "", ""},            {"pages.tiff", "gif", "3", "0,0,0", "1"},
        {"pages.tiff", "webp", "3", "100,100,100", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " to " + c.to);
        const fs::path out = converted(c.from, c.to);
        EXPECT_EQ(frame_count(out), c.frames);
        if (!c.delays.empty()) {
            EXPECT_EQ(delays(out), c.delays);
        }
        if (!c.plays.empty()) {
            EXPECT_EQ(plays(out), c.plays);
        }
    }
}

TEST_F(ConversionKeeps, InfoListsWhereTheFramesMetadataDiffers) {
    const std::string info = output_of(shell_quoted(ORVELLE_CLI) + " info " + q(source("anim.gif")));
    EXPECT_THAT(info, testing::EndsWith(R"("loop": 1, "transparency": 1}, "frame_changes": [{"frame": 1, "duration": 400}, {"frame": 2, "duration": 600}]})"));
    const std::string alike = output_of(shell_quoted(ORVELLE_CLI) + " info " + q(converted("pages.tiff", "tiff")));
    EXPECT_THAT(alike, testing::EndsWith(R"("frame_changes": []})"));
    // One frame asked for: that frame alone, as before.
    const std::string one = output_of(shell_quoted(ORVELLE_CLI) + " info --frame 2 " + q(source("anim.gif")));
    EXPECT_THAT(one, testing::HasSubstr(R"("info": {"duration": 600, "loop": 1)"));
    EXPECT_THAT(one, testing::Not(testing::HasSubstr("frame_changes")));
}

TEST_F(ConversionKeeps, AnimatedRoundTripsGiveTheSameCompositedFrames) {
    struct Case {
        std::string from, to;
        double mean_error;  // WebP at the Save As quality is lossy
    };
    const Case cases[] = {{"anim.gif", "gif", 0},   {"anim.gif", "webp", 12}, {"anim.gif", "tiff", 0},
                          {"anim.webp", "gif", 0},  {"anim.webp", "webp", 12}, {"pages.tiff", "gif", 0},
                          {"pages.tiff", "webp", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " to " + c.to);
        expect_same_frames(source(c.from), converted(c.from, c.to), c.mean_error);
    }
    // Every frame through the same edits, in order.
    const fs::path turned = converted("anim.gif", "gif", {"--rotate", "90", "--crop", "0,0,6,16"});
    EXPECT_EQ(frame_count(turned), "3");
    EXPECT_EQ(output_of("identify -format '%wx%h,' " + q(turned)), "6x16,6x16,6x16,");
}

TEST_F(ConversionKeeps, MetadataGoesToEveryTargetThatHoldsIt) {
    const std::string sources[] = {"photo.jpg", "photo.png", "photo.tiff", "photo.webp"};
    const std::string targets[] = {"jpg", "png", "tiff", "webp"};
    for (const std::string& from : sources) {
        for (const std::string& to : targets) {
            SCOPED_TRACE(from + " to " + to);
            const fs::path out = converted(from, to);
            EXPECT_EQ(icc_matches(out, kProfile), "same");
            EXPECT_EQ(tag(out, "EXIF:DateTimeOriginal"), "2020:01:02 03:04:05");
            EXPECT_EQ(tag(out, "XMP-dc:Title"), "Hello XMP");
            // WebP has no resolution of its own.
            if (to != "webp" && from != "photo.webp") {
                EXPECT_EQ(dpi(out), "150");
            }
        }
    }
    // After an edit too, and through --format's preparation.
    EXPECT_EQ(tag(converted("photo.jpg", "jpg", {"--rotate", "90"}), "XMP-dc:Title"), "Hello XMP");
    EXPECT_EQ(tag(converted("photo.tiff", "tiff", {"--format", "tiff"}), "XMP-dc:Title"), "Hello XMP");
}

TEST_F(ConversionKeeps, PngTextSurvivesPngToPng) {
    const fs::path out = converted("text.png", "png");
    EXPECT_EQ(tag(out, "PNG:Title"), "A title");
    EXPECT_EQ(tag(out, "PNG:Author"), "\xC3\x9Cn\xC3\xAF Omega \xCE\xA9");
    EXPECT_EQ(tag(out, "PNG:Description"), kLongText);
    // Latin-1 text as tEXt (zTXt when long), the rest as iTXt.
    const std::string chunks = output_of("exiftool -v3 " + q(out) + " | grep -oE 'PNG (tEXt|zTXt|iTXt)' | sort | uniq -c | tr -s ' '");
    EXPECT_THAT(chunks, HasSubstr("PNG iTXt"));
    EXPECT_THAT(chunks, HasSubstr("PNG zTXt"));
    EXPECT_THAT(chunks, HasSubstr("PNG tEXt"));
}

TEST_F(ConversionKeeps, PicturesTurnedUprightSayOrientationOneInExifAndXmp) {
    output_of("cd " + q(folder_->path()) + " && cp photo.jpg turned.jpg && exiftool -q -overwrite_original"
              " -Orientation#=6 -XMP-tiff:Orientation#=6 turned.jpg");
    for (const std::string to : {"jpg", "png", "tiff", "webp"}) {
        SCOPED_TRACE(to);
        const fs::path out = converted("turned.jpg", to);
        EXPECT_EQ(output_of("identify -quiet -format '%wx%h' " + q(out)), "12x16");
        EXPECT_EQ(output_of("exiftool -q -q -s3 -n -XMP-tiff:Orientation " + q(out)), "1");
        EXPECT_THAT(output_of("exiftool -q -q -s3 -n -EXIF:Orientation " + q(out)), testing::AnyOf("1", ""));
    }
}

TEST_F(ConversionKeeps, AStillTargetGetsTheFirstFrameAndSaysSo) {
    for (const std::string to : {"png", "jpg", "bmp"}) {
        SCOPED_TRACE(to);
        const fs::path out = out_folder_ / ("still." + to);
        const test_support::CommandResult result =
            run_command(shell_quoted(ORVELLE_CLI) + " convert " + q(source("pages.tiff")) + " " + q(out) + " 2>&1 >/dev/null");
        EXPECT_EQ(result.status, 0);
        const std::string format = to == "jpg" ? "JPEG" : to == "png" ? "PNG" : "BMP";
        EXPECT_EQ(result.output, "orvelle-cli: '" + out.string() + "': " + format +
                                     " holds one picture, so frame 0 of the 3 frames of '" + source("pages.tiff").string() +
                                     "' was written; --frame N (0 to 2) picks another\n");
        EXPECT_EQ(frame_count(out), "1");
    }
    // --frame N writes that frame alone, without a word.
    const fs::path second = out_folder_ / "second.gif";
    const test_support::CommandResult result = run_command(shell_quoted(ORVELLE_CLI) + " convert " +
                                                           q(source("anim.gif")) + " " + q(second) + " --frame 1 2>&1");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(frame_count(second), "1");
    const std::vector<std::string> expected = composited_frames(source("anim.gif"));
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(pixels_of(composited_frames(second).at(0)), pixels_of(expected[1]));
}

}  // namespace
