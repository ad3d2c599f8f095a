// Every mode into every format, through the encoder as Save hands it over and
// through Convert's preparation: each file read back by our reader and by
// ImageMagick (ICNS through libicns' icns2png, which ImageMagick cannot read)
// must look as the source looks: the display conversion, with transparency
// shown over white. Only alpha that a format cannot hold is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/format_rules.h"
#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"
#include "support/run_command.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

template <typename T>
void put(RasterImage& image, int x, int y, T value) {
    std::memcpy(image.mutable_row(y) + std::size_t(x) * sizeof(T), &value, sizeof(T));
}

// Smooth pictures (so that lossy formats stay close) whose transparent parts
// hide colours that are not white, so that lost alpha shows.
struct Source {
    const char* name;
    RasterImage (*make)(int side);
};

bool clear_at(int x, int y, int side) { return x < side / 5 || (y > side * 2 / 3 && x > side * 3 / 4); }

// 0..span across the picture, without wrapping round.
int ramp(int at, int side, int span) { return at * span / side; }

RasterImage grey_ramp(Mode mode, int side) {
    RasterImage image(mode, side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const auto grey = std::uint8_t(20 + ramp(x + y, 2 * side, 200));
            std::uint8_t* p = image.mutable_row(y) + x * image.bytes_per_pixel();
            p[0] = mode == Mode::One ? ((x / 4 + y / 4) % 2 ? 255 : 0) : grey;
            if (mode == Mode::LA) p[1] = clear_at(x, y, side) ? 0 : 255;
        }
    return image;
}

RasterImage colour_ramp(Mode mode, int side) {
    RasterImage image(mode, side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = image.mutable_row(y) + x * image.bytes_per_pixel();
            p[0] = std::uint8_t(30 + ramp(x, side, 160));
            p[1] = std::uint8_t(40 + ramp(y, side, 160));
            p[2] = std::uint8_t(200 - ramp(x + y, 2 * side, 150));
            if (mode == Mode::RGBA) p[3] = clear_at(x, y, side) ? 0 : 255;
        }
    return image;
}

// Eight colours in blocks; with transparency, index 2 (a brownish red) is clear.
RasterImage palette_blocks(int side, bool transparent) {
    RasterImage image(Mode::P, side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.mutable_row(y)[x] = std::uint8_t((x / 8 + y / 8) % 8);
    // Muted colours, so that lossy formats' halved chroma blurs the block edges little.
    image.set_palette({60, 60, 60, 200, 200, 200, 150, 90, 80, 90, 140, 90, 90, 100, 150, 180, 170, 100, 110, 160,
                       160, 130, 130, 130});
    if (transparent) image.info()["transparency"] = std::int64_t{2};
    return image;
}

// Ink on part, black on the rest: pixels where either is zero read alike
// whatever the CMYK conversion multiplies.
RasterImage ink(int side) {
    RasterImage image(Mode::CMYK, side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = image.mutable_row(y) + 4 * x;
            if (y < side * 3 / 4) {
                p[0] = std::uint8_t(ramp(x, side, 200)), p[1] = std::uint8_t(ramp(y, side, 200)), p[2] = 60, p[3] = 0;
            } else {
                p[0] = p[1] = p[2] = 0, p[3] = std::uint8_t(ramp(x, side, 250));
            }
        }
    return image;
}

// Wide greys that the display clips to 0..255: some below, some above.
RasterImage wide(Mode mode, int side) {
    RasterImage image(mode, side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int v = ramp(9 * x + 2 * y, side, 9) - 20;
            if (mode == Mode::I16) put(image, x, y, std::uint16_t(std::clamp(v, 0, 300) * 210));
            if (mode == Mode::I32) put(image, x, y, std::int32_t(v));
            if (mode == Mode::F32) put(image, x, y, float(v) + 0.25f);
        }
    return image;
}

const Source kSources[] = {
    {"1", [](int side) { return grey_ramp(Mode::One, side); }},
    {"L", [](int side) { return grey_ramp(Mode::L, side); }},
    {"LA", [](int side) { return grey_ramp(Mode::LA, side); }},
    {"P", [](int side) { return palette_blocks(side, false); }},
    {"P with transparency", [](int side) { return palette_blocks(side, true); }},
    {"RGB", [](int side) { return colour_ramp(Mode::RGB, side); }},
    {"RGBA", [](int side) { return colour_ramp(Mode::RGBA, side); }},
    {"CMYK", ink},
    {"I;16", [](int side) { return wide(Mode::I16, side); }},
    {"I", [](int side) { return wide(Mode::I32, side); }},
    {"F", [](int side) { return wide(Mode::F32, side); }},
};

bool has_alpha(const RasterImage& image) {
    const Bytes rgba = test_support::rgba_bytes(image);
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return true;
    return false;
}

// What a picture looks like: its display conversion, transparency over white.
std::vector<int> seen(const Bytes& rgba) {
    std::vector<int> rgb;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            rgb.push_back(int(std::lround((rgba[i + c] * rgba[i + 3] + 255.0 * (255 - rgba[i + 3])) / 255.0)));
    return rgb;
}

struct Difference {
    int worst = 0;
    double mean = 0;
};

Difference difference(const std::vector<int>& a, const std::vector<int>& b) {
    Difference d;
    if (a.size() != b.size()) return {999, 999};
    for (std::size_t i = 0; i < a.size(); ++i) {
        d.worst = std::max(d.worst, std::abs(a[i] - b[i]));
        d.mean += std::abs(a[i] - b[i]);
    }
    d.mean /= double(a.size());
    return d;
}

// What each format may change in how a picture looks: lossy coding (at 95),
// and GIF's quantisation of colour to one palette, bounded by the mean
// difference of a sample; every other case must look exactly the same.
struct Format {
    const char* name;
    int side;            // ICNS: 48, whose RLE entry libicns' icns2png reads (it knows no PNG entry)
    double mean;         // where lossy
    bool lossy_for_all;  // else lossy only where GIF quantises
};

const Format kFormats[] = {
    {"PNG", 32, 0, false},  {"JPEG", 32, 4, true}, {"GIF", 32, 4, false},  {"BMP", 32, 0, false},
    {"TIFF", 32, 0, false}, {"ICO", 32, 0, false}, {"ICNS", 48, 0, false}, {"WEBP", 32, 4, true},
};

// ImageMagick narrows 16-bit samples by truncating, where the display rounds.
int outside_tolerance(const Format& format, const RasterImage& source) {
    const std::string_view name = format.name;
    return source.mode() == Mode::I16 && (name == "PNG" || name == "TIFF") ? 1 : 0;
}

// ImageMagick reads 32-bit integer and float TIFF samples as fractions of
// their whole range (float 1.0 white), where the display clips them to
// 0..255: only that it opens them is checked.
bool outside_reads_otherwise(const Format& format, const RasterImage& source) {
    return std::string_view(format.name) == "TIFF" && (source.mode() == Mode::I32 || source.mode() == Mode::F32);
}

// GIF quantises colour; greys, palettes and two levels fit its palette exactly.
bool quantised(const Format& format, const RasterImage& source) {
    if (std::string_view(format.name) != "GIF") return false;
    const Mode mode = source.mode();
    return mode == Mode::RGB || mode == Mode::RGBA || mode == Mode::CMYK || mode == Mode::LA;
}

// Frame `n` of the file, or none: icon files hold several sizes.
std::optional<std::pair<int, RasterImage>> frame_of_side(const fs::path& path, int side) {
    imaging::ImageFile file = imaging::ImageFile::open(path);
    for (int n = 0;; ++n) {
        try {
            if (n > 0) file.seek(n);
        } catch (const imaging::EndOfFrames&) {
            return std::nullopt;
        }
        if (file.image().width() == side && file.image().height() == side) return std::pair{n, file.image()};
    }
}

// ImageMagick's reading of one frame as RGBA; ICNS through icns2png's PNG.
Bytes outside_reading(const fs::path& path, const Format& format, int frame) {
    std::string source = path.string() + "[" + std::to_string(frame) + "]";
    if (std::string_view(format.name) == "ICNS") {
        const fs::path folder = path.parent_path();
        test_support::run_command("icns2png -x -o " + test_support::shell_quoted(folder.string()) + " " +
                                  test_support::shell_quoted(path.string()) + " > /dev/null 2>&1");
        source = (folder / (path.stem().string() + "_" + std::to_string(format.side) + "x" +
                            std::to_string(format.side) + "x32.png")).string();
    }
    const test_support::CommandResult result =
        test_support::run_command("convert " + test_support::shell_quoted(source) + " -depth 8 rgba:- 2> /dev/null");
    return result.status == 0 ? Bytes(result.output.begin(), result.output.end()) : Bytes{};
}

// A source's name as a file name: no spaces or semicolons.
std::string file_name(std::string name) {
    for (char& c : name)
        if (c == ' ' || c == ';') c = '_';
    return name;
}

class EveryModeEveryFormat : public testing::Test {
protected:
    void SetUp() override {
        if (!test_support::program_present("convert")) GTEST_SKIP() << "ImageMagick is not installed";
        if (!test_support::program_present("icns2png")) GTEST_SKIP() << "icns2png (icnsutils) is not installed";
    }

    // Writes `picture` as `format`, reads it back both ways and compares with
    // how `source` looks.
    void check(const RasterImage& source, const RasterImage& picture, const imaging::SaveOptions& options,
               const Format& format, const std::string& name) {
        const fs::path path = dir / (name + "." + format.name);
        test_support::write_file(path, imaging::codec_by_name(format.name)->encode(picture, options));
        const auto back = frame_of_side(path, format.side);
        ASSERT_TRUE(back) << "no frame of " << format.side << " pixels";
        const std::vector<int> expected = seen(test_support::rgba_bytes(source));
        const bool lossy = format.lossy_for_all || quantised(format, source);
        const auto within_bounds = [&](const Difference& d, int tolerance, const char* reader) {
            if (lossy) EXPECT_LE(d.mean, format.mean) << reader;
            else EXPECT_LE(d.worst, tolerance) << reader;
        };
        within_bounds(difference(seen(test_support::rgba_bytes(back->second)), expected), 0, "our reader");
        const Bytes outside = outside_reading(path, format, back->first);
        if (outside_reads_otherwise(format, source))
            EXPECT_EQ(outside.size(), std::size_t(format.side * format.side * 4)) << "ImageMagick";
        else
            within_bounds(difference(seen(outside), expected), outside_tolerance(format, source), "ImageMagick");
    }

    test_support::TempDir dir;
};

TEST_F(EveryModeEveryFormat, ThroughTheEncoderAsSaveHandsItOver) {
    for (const Format& format : kFormats)
        for (const Source& s : kSources) {
            SCOPED_TRACE(std::string(s.name) + " to " + format.name);
            const RasterImage source = s.make(format.side);
            imaging::SaveOptions options;
            if (format.lossy_for_all) options.quality = 95;
            if (std::string_view(format.name) == "JPEG" && has_alpha(source)) {
                EXPECT_THROW(imaging::jpeg_codec().encode(source, options), imaging::AlphaWouldBeLost);
                continue;
            }
            check(source, source, options, format, "saved-" + file_name(s.name));
        }
}

TEST_F(EveryModeEveryFormat, ThroughConvert) {
    for (const Format& format : kFormats)
        for (const Source& s : kSources) {
            SCOPED_TRACE(std::string(s.name) + " to " + format.name);
            const RasterImage source = s.make(format.side);
            const orvelle::PreparedImage prepared = orvelle::prepare_for_format(source, format.name, 95);
            check(source, prepared.image, prepared.options, format, "converted-" + file_name(s.name));
        }
}

}  // namespace
