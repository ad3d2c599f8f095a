// Every registered encoder, every mode it accepts: write, read back, compare.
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
    int icon_side = 0;                // icon formats: a square of a size they store as it is
};

constexpr auto kAllModes = {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA,
                            Mode::CMYK, Mode::I16, Mode::I32, Mode::F32};

// What each format changes on purpose. A codec not listed must give back
// exactly what it was given, DPI included.
const Expectations& expectations_for(std::string_view codec) {
    static const std::set<Mode> every_mode(kAllModes);
    static const std::vector<Expectations> table{
        {"JPEG", every_mode, std::nullopt, {}, true, 0},
        {"WEBP", every_mode, std::nullopt, {}, false, 0},
        {"GIF", {Mode::LA, Mode::RGB, Mode::RGBA}, Mode::P, {}, false, 0},  // quantised, one transparent index
        {"BMP", {}, std::nullopt, {{Mode::L, Mode::P}}, true, 0},  // 8-bit bitmaps have a palette
        {"ICO", {}, Mode::RGBA, {}, false, 32},
        {"ICNS", {}, Mode::RGBA, {}, false, 32},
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

void check_round_trip(const Codec& codec, Mode mode, const Expectations& expected, bool& accepted_any) {
    const int width = expected.icon_side ? expected.icon_side : 37;
    const int height = expected.icon_side ? expected.icon_side : 23;
    const RasterImage image = test_support::pattern_image(mode, width, height);
    const NumberPair dpi{300, 200};
    SaveOptions options;
    options.dpi = dpi;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = codec.encode(image, options);
    } catch (const Error& error) {
        if (std::string(error.what()).find("cannot write mode") != std::string::npos) return;
        ADD_FAILURE() << "encoding failed: " << error.what();
        return;
    }
    accepted_any = true;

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
}

TEST(RoundTrip, EveryEncoderGivesBackEveryModeItAccepts) {
    for (const Codec* codec : all_codecs()) {
        if (!codec->encode) continue;
        const Expectations& expected = expectations_for(codec->name);
        bool accepted_any = false;
        for (Mode mode : kAllModes) {
            SCOPED_TRACE(std::string(codec->name) + " " + std::string(mode_name(mode)));
            check_round_trip(*codec, mode, expected, accepted_any);
        }
        EXPECT_TRUE(accepted_any) << codec->name << " accepts no mode";
    }
}

TEST(RoundTrip, PngAcceptsTheModesItCanHold) {
    std::set<Mode> accepted;
    for (Mode mode : kAllModes) {
        try {
            png_codec().encode(test_support::pattern_image(mode, 3, 3), {});
            accepted.insert(mode);
        } catch (const Error&) {
        }
    }
    EXPECT_EQ(accepted, (std::set<Mode>{Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::I16}));
}

}  // namespace
