// JPEG, TIFF and WebP files written here, read by other programs: ImageMagick
// (identify, convert) and libtiff's tiffinfo; and CMYK written by ImageMagick,
// read here. Skipped where they are absent (scripts/install-deps installs them).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imaging/file.h"
#include "imaging/ops/convert.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;

using test_support::CommandResult;
using test_support::program_present;
using test_support::run_command;

// Every path goes through here before it joins a command line, so a space or other shell character
// in the temporary directory cannot split the argument.
std::string quoted(const std::filesystem::path& path) { return test_support::shell_quoted(path.string()); }

// Fills byte by byte as 40 + 2 * pixel + row + 30 * channel. The slow ramp keeps JPEG loss small,
// while the step of 30 between channels makes a swap exceed the tolerances. The largest CMYK
// sample at 40 x 24 is 40 + 78 + 23 + 90 = 231, so nothing wraps past 255; a wider picture could
// wrap and put a hard edge in the ramp.
RasterImage smooth(Mode mode, int width, int height) {
    RasterImage image(mode, width, height);
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < image.row_bytes(); ++i)
            image.mutable_row(y)[i] = std::uint8_t(40 + (i / image.bands()) * 2 + y + (i % image.bands()) * 30);
    return image;
}

// One file to write, together with what ImageMagick must say of it and how closely its pixels must
// match.
struct Case {
    const char* file;
    Mode mode;
    const char* compression;  // the image's own, for TIFF and WebP
    const char* identified;   // "%m %w %h %[colorspace]"
    // An empty string ends the case after identify, without comparing pixels.
    const char* raw_format;   // what convert writes the pixels back as
    // Largest difference allowed in a single byte: 0 for the lossless files, a few levels for
    // JPEG.
    int tolerance;
};

TEST(JpegTiffWebpInterop, ImageMagickReadsWhatWeWrite) {
    if (!program_present("identify") || !program_present("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    const Case cases[] = {
        {"grey.jpg", Mode::L, "", "JPEG 40 24 Gray", "gray", 6},
        {"colour.jpg", Mode::RGB, "", "JPEG 40 24 sRGB", "rgb", 8},
        {"ink.jpg", Mode::CMYK, "", "JPEG 40 24 CMYK", "cmyk", 6},
        {"colour.tif", Mode::RGB, "lzw", "TIFF 40 24 sRGB", "rgb", 0},
        {"alpha.tif", Mode::RGBA, "deflate", "TIFF 40 24 sRGB", "rgba", 0},
        {"ink.tif", Mode::CMYK, "packbits", "TIFF 40 24 CMYK", "cmyk", 0},
        {"grey16.tif", Mode::I16, "none", "TIFF 40 24 Gray", "", 0},
        {"colour.webp", Mode::RGB, "lossless", "WEBP 40 24 sRGB", "rgb", 0},
        {"alpha.webp", Mode::RGBA, "lossless", "WEBP 40 24 sRGB", "rgba", 0},
    };
    test_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RasterImage image = smooth(c.mode, 40, 24);
        // The compression travels in the image's info, since the save options below carry only DPI
        // and quality.
        image.info()["compression"] = std::string(c.compression);
        const auto path = dir / c.file;
        imaging::save_image(image, path, std::nullopt, {.dpi = imaging::NumberPair{300, 300}, .quality = {}});
        // With -regard-warnings a mere warning also makes the exit status non-zero, so status 0
        // means the file was read without one. The format has no newline at its end, which lets
        // the output be compared whole.
        const CommandResult identified = run_command("identify -regard-warnings -format '%m %w %h %[colorspace]' " + quoted(path));
        EXPECT_EQ(identified.status, 0) << identified.output;
        EXPECT_EQ(identified.output, c.identified);
        if (!*c.raw_format) continue;
        const auto raw = dir / (std::string(c.file) + ".raw");
        // The format prefix makes convert write bare samples without a header, and -depth 8 makes
        // each one byte. A CMYK file thus gives 40 * 24 * 4 = 3840 bytes, in the same interleaved
        // order as the image's rows.
        const CommandResult converted = run_command("convert " + quoted(path) + " -depth 8 " + c.raw_format + ":" + quoted(raw));
        ASSERT_EQ(converted.status, 0) << converted.output;
        const std::vector<std::uint8_t> pixels = test_support::read_file(raw);
        // The loop below indexes pixels by the image's own row size, so a short file has to stop
        // the test here.
        ASSERT_EQ(pixels.size(), image.row_bytes() * 24);
        int worst = 0;
        for (int y = 0; y < 24; ++y)
            for (std::size_t i = 0; i < image.row_bytes(); ++i)
                worst = std::max(worst, std::abs(int(pixels[y * image.row_bytes() + i]) - int(image.const_row(y)[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

// An odd size, 33 x 21, with alpha and a profile, so that the directory holds more than the basic
// tags.
TEST(JpegTiffWebpInterop, TiffinfoReadsOurTagsWithoutComplaint) {
    if (!program_present("tiffinfo")) GTEST_SKIP() << "tiffinfo is not installed";
    test_support::TempDir dir;
    const auto path = dir / "page.tif";
    RasterImage image = smooth(Mode::RGBA, 33, 21);
    image.info()["compression"] = std::string("lzw");
    // 64 bytes of value 7 are no real profile; tiffinfo reports only that one is present and how
    // long it is.
    image.info()["icc_profile"] = imaging::Bytes(64, 7);
    imaging::save_image(image, path, std::nullopt, {.dpi = imaging::NumberPair{300, 300}, .quality = {}});
    // With -D tiffinfo also reads and decompresses the image data, so damaged LZW strips would
    // show as well as bad tags.
    const CommandResult info = run_command("tiffinfo -D " + quoted(path));
    EXPECT_EQ(info.status, 0) << info.output;
    // Each text is looked for anywhere in the output, so the order of tags does not matter. The
    // alpha must be declared unassociated, that is, not multiplied into the colours.
    for (const char* line : {"Image Width: 33 Image Length: 21", "Resolution: 300, 300 pixels/inch",
                             "Compression Scheme: LZW", "Extra Samples: 1<unassoc-alpha>", "ICC Profile: <present>, 64 bytes"})
        EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
}

// A photograph separated into CMYK by ImageMagick (real black generation, so
// dark tones carry both ink and black), then turned back into RGB by it
// without profiles: our standard conversion of the decoded CMYK agrees within
// one level. The JPEG carries Adobe's inverted CMYK.
TEST(JpegTiffWebpInterop, CmykPhotographConvertsToRgbAsImageMagickDoes) {
    REQUIRE_CORPUS();
    if (!program_present("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    const auto photograph = test_support::corpus_dir() / "peer-suite/images/tiff/testsuite/mandrill.tiff";
    test_support::TempDir dir;
    for (const char* name : {"photo.jpg", "photo.tif"}) {
        SCOPED_TRACE(name);
        const auto separated = dir / name;
        // Both rounds use this name; the second convert overwrites the first result before it is
        // read.
        const auto raw = dir / "photo.rgb";
        ASSERT_EQ(run_command("convert " + quoted(photograph) + " -resize 96x96 -colorspace CMYK -quality 90 " +
                              quoted(separated)).status, 0);
        // Starts from the separated file, not the photograph, so both sides convert the same
        // stored inks and the loss from separation or JPEG does not count as a difference.
        const CommandResult back = run_command("convert " + quoted(separated) + " -colorspace sRGB -depth 8 rgb:" + quoted(raw));
        ASSERT_EQ(back.status, 0) << back.output;
        const RasterImage decoded = imaging::open_image(separated);
        // Had the decoder already turned the inks into RGB, the conversion below would no longer
        // be what is tested.
        ASSERT_EQ(decoded.mode(), Mode::CMYK);
        const RasterImage rgb = imaging::convert(decoded, Mode::RGB);
        const std::vector<std::uint8_t> theirs = test_support::read_file(raw);
        ASSERT_EQ(theirs.size(), rgb.row_bytes() * std::size_t(rgb.height()));
        int worst = 0;
        for (int y = 0; y < rgb.height(); ++y)
            for (std::size_t i = 0; i < rgb.row_bytes(); ++i)
                worst = std::max(worst, std::abs(int(theirs[std::size_t(y) * rgb.row_bytes() + i]) - int(rgb.const_row(y)[i])));
        EXPECT_LE(worst, 1);
    }
}

// Files of other depths written by ImageMagick from a 16-bit picture, against
// ImageMagick's own 8-bit rendering of each (its PNG writer rounds, as ours
// does): equal. 16-bit CMYK is held as 8-bit CMYK before it becomes RGB, where
// ImageMagick converts the 16-bit inks: one level apart at most.
TEST(JpegTiffWebpInterop, DeepSamplesReadAsImageMagickNarrowsThem) {
    if (!program_present("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    // The options are pasted unquoted into the command, so the shell splits them into arguments
    // and strips the quotes around i/w. That expression sets alpha to column / width: 0 at the
    // left edge, 47/48 at the right of the 48-pixel picture. The associated case stores colours
    // already multiplied by that alpha, which the reader has to undo.
    const struct Case {
        const char* file;
        const char* options;
        int tolerance;
    } cases[] = {
        {"grey12.tif", "-colorspace gray -depth 12", 0},
        {"grey16.png", "-colorspace gray -depth 16", 0},
        {"grey32.tif", "-colorspace gray -depth 32", 0},
        {"rgb12.tif", "-depth 12", 0},
        {"rgb16.tif", "-depth 16", 0},
        {"rgb32.tif", "-depth 32", 0},
        {"rgba16.png", "-alpha set -channel A -fx 'i/w' +channel -depth 16", 0},
        {"associated16.tif", "-alpha set -channel A -fx 'i/w' +channel -depth 16 -define tiff:alpha=associated", 0},
        {"cmyk16.tif", "-colorspace CMYK -depth 16", 1},
    };
    test_support::TempDir dir;
    const auto source = dir / "source.png";
    // The fixed seed makes the random plasma the same on each run, and 16-bit samples give the low
    // bits that narrowing has to round.
    ASSERT_EQ(run_command("convert -size 48x32 -seed 7 plasma:fuchsia-navy -depth 16 " + quoted(source)).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = dir / c.file;
        // The second extension keeps the rendering apart from the file under test: grey16.png is
        // rendered to grey16.png.png.
        const auto shown = dir / (std::string(c.file) + ".png");
        ASSERT_EQ(run_command("convert " + quoted(source) + " " + c.options + " " + quoted(file)).status, 0);
        // Bit depth and type are forced so that the PNG writer cannot pick a smaller layout, such
        // as grey or palette, for a picture that would fit it.
        const CommandResult narrowed = run_command("convert " + quoted(file) +
                                                   " -colorspace sRGB -define png:bit-depth=8 -type TrueColorAlpha " + quoted(shown));
        ASSERT_EQ(narrowed.status, 0) << narrowed.output;
        // Both files are opened by our reader, but the rendering already has 8 bits, so only the
        // first one is narrowed here. Taking RGBA bytes of each lets a grey or CMYK picture be
        // compared with an RGBA one.
        const std::vector<std::uint8_t> ours = test_support::rgba_bytes(imaging::open_image(file));
        const std::vector<std::uint8_t> theirs = test_support::rgba_bytes(imaging::open_image(shown));
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_LE(test_support::max_rgba_difference(ours, theirs), c.tolerance);
    }
}

}  // namespace
