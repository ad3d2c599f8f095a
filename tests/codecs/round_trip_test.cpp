// Every registered encoder, every mode: write, read back, compare.
// A codec is tested by being registered; the only per-codec knowledge is the
// small table below of what a format changes on purpose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

using namespace imaging;

namespace {

struct Expectations {
    std::string_view codec;
    std::set<Mode> lossy_modes;            // only size and mode are compared
    std::optional<Mode> every_mode_becomes;
    std::map<Mode, Mode> mode_changes;     // other modes come back as they went
    bool keeps_dpi = true;
    int icon_side = 0;                     // icon formats: a square of a size they store as it is
    std::set<Mode> refused = {};           // modes whose alpha the format cannot hold
    bool keeps_exif = true;
};

constexpr auto kAllModes = {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA,
                            Mode::CMYK, Mode::I16, Mode::I32, Mode::F32};

// What each format changes on purpose: the layout it stores a mode in, where
// it has no layout of that mode's own. A codec not listed must give back
// exactly what it was given, DPI included.
const Expectations& expectations_for(std::string_view codec) {
    static const std::set<Mode> every_mode(kAllModes);
    static const std::map<Mode, Mode> wide_as_grey{{Mode::I16, Mode::L}, {Mode::I32, Mode::L}, {Mode::F32, Mode::L}};
    static const std::vector<Expectations> table{
        {"PNG", {}, std::nullopt, {{Mode::CMYK, Mode::RGB}, {Mode::I32, Mode::I16}, {Mode::F32, Mode::I16}}},
        {"JPEG", every_mode, std::nullopt,
         {{Mode::One, Mode::L}, {Mode::P, Mode::RGB}, {Mode::I16, Mode::L}, {Mode::I32, Mode::L}, {Mode::F32, Mode::L}},
         true, 0, {Mode::LA, Mode::RGBA}},
        {"WEBP", every_mode, std::nullopt,
         {{Mode::One, Mode::RGB}, {Mode::L, Mode::RGB}, {Mode::LA, Mode::RGBA}, {Mode::P, Mode::RGB},
          {Mode::CMYK, Mode::RGB}, {Mode::I16, Mode::RGB}, {Mode::I32, Mode::RGB}, {Mode::F32, Mode::RGB}},
         false},
        // Quantised (colour, and grey with alpha through RGBA), one transparent index.
        {"GIF", {Mode::LA, Mode::RGB, Mode::RGBA, Mode::CMYK}, Mode::P, {}, false, 0, {}, false},
        // 8-bit bitmaps have a palette; alpha goes into 32 bits. No EXIF.
        {"BMP", {}, std::nullopt,
         {{Mode::L, Mode::P}, {Mode::LA, Mode::RGBA}, {Mode::CMYK, Mode::RGB}, {Mode::I16, Mode::P},
          {Mode::I32, Mode::P}, {Mode::F32, Mode::P}},
         true, 0, {}, false},
        {"ICO", {}, Mode::RGBA, {}, false, 32, {}, false},
        {"ICNS", {}, Mode::RGBA, {}, false, 32, {}, false},
    };
    static const Expectations exact{};
    for (const Expectations& e : table)
        if (e.codec == codec) return e;
    return exact;
}

// The frame of the size written: icon formats may store a set of sizes.
std::optional<RasterImage> frame_of_size(ImageFile& file, int width, int height) {
    for (int n = 0;; ++n) {
        try {
            if (n > 0) file.seek(n);
        } catch (const EndOfFrames&) {
            return std::nullopt;
        }
        if (file.image().width() == width && file.image().height() == height) return file.image();
    }
}

void expect_dpi_near(const RasterImage& back, const NumberPair& written) {
    ASSERT_TRUE(back.info().contains("dpi"));
    const auto* dpi = std::get_if<NumberPair>(&back.info().at("dpi"));
    ASSERT_NE(dpi, nullptr) << info_text(back.info().at("dpi"));
    // Formats that store pixels per metre come back within 0.01 dpi.
    EXPECT_NEAR(dpi->first.as_double(), written.first.as_double(), 0.01);
    EXPECT_NEAR(dpi->second.as_double(), written.second.as_double(), 0.01);
}

void check_round_trip(const Codec& codec, Mode mode, const Expectations& expected) {
    const int width = expected.icon_side ? expected.icon_side : 37;
    const int height = expected.icon_side ? expected.icon_side : 23;
    RasterImage image = test_support::pattern_image(mode, width, height);
    // IFD0 with Make "Cam" and an Exif directory with ISO 400: what a TIFF keeps too.
    image.info()["exif"] = Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                 2, 0, 0x0f, 1, 2, 0, 4, 0, 0, 0, 'C', 'a', 'm', 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 38, 0, 0, 0,
                                 0, 0, 0, 0,
                                 1, 0, 0x27, 0x88, 3, 0, 1, 0, 0, 0, 0x90, 1, 0, 0, 0, 0, 0, 0};
    const NumberPair dpi{300, 200};
    SaveOptions options;
    options.dpi = dpi;
    if (expected.refused.contains(mode)) {
        EXPECT_THROW(codec.encode(image, options), AlphaWouldBeLost);
        return;
    }
    const std::vector<std::uint8_t> bytes = codec.encode(image, options);

    ImageFile file = ImageFile::open_bytes(bytes);
    EXPECT_EQ(&file.codec(), &codec) << "detected as " << file.codec().name;
    const std::optional<RasterImage> back = frame_of_size(file, width, height);
    ASSERT_TRUE(back) << "no frame of " << width << " x " << height;
    const auto change = expected.mode_changes.find(mode);
    const Mode back_mode = expected.every_mode_becomes.value_or(change == expected.mode_changes.end() ? mode : change->second);
    EXPECT_EQ(back->mode_name(), mode_name(back_mode));
    if (!expected.lossy_modes.contains(mode)) {
        if (back->mode() == mode) EXPECT_TRUE(back->same_pixels(image)) << "pixels differ";
        else EXPECT_EQ(test_support::rgba_bytes(*back), test_support::rgba_bytes(image)) << "pixels differ";
    }
    if (expected.keeps_dpi) expect_dpi_near(*back, dpi);
    if (expected.keeps_exif) {
        ASSERT_TRUE(back->info().contains("exif"));
        EXPECT_EQ(back->info().at("exif"), image.info().at("exif"));
    }
}

TEST(RoundTrip, EveryEncoderTakesEveryModeItCanRepresent) {
    for (const Codec* codec : all_codecs()) {
        if (!codec->write) continue;
        const Expectations& expected = expectations_for(codec->name);
        for (Mode mode : kAllModes) {
            SCOPED_TRACE(std::string(codec->name) + " " + std::string(mode_name(mode)));
            check_round_trip(*codec, mode, expected);
        }
    }
}

}  // namespace
