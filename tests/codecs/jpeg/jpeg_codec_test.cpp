// JPEG: the modes it keeps, what it refuses, and the metadata that must
// survive a save: DPI, quality, ICC profile, EXIF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "codecs/codec_checks.h"
#include "support/test_support.h"

namespace {

using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

// Smooth content, so that a lossy round trip stays close and a channel that
// is swapped or inverted shows as a large error.
RasterImage gradient(Mode mode, int width, int height) {
    RasterImage image(mode, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < image.bands(); ++b)
                row[x * image.bands() + b] = std::uint8_t(std::min(255, x * 2 + y + b * 40 + 20));
    }
    return image;
}

int max_error(const RasterImage& a, const RasterImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (std::size_t i = 0; i < a.row_bytes(); ++i)
            worst = std::max(worst, std::abs(int(a.const_row(y)[i]) - int(b.const_row(y)[i])));
    return worst;
}

Bytes encode(const RasterImage& image, const imaging::SaveOptions& options = {}) {
    return imaging::jpeg_codec().encode(image, options);
}

RasterImage decode(Bytes bytes) { return imaging::ImageFile::open_bytes(std::move(bytes)).image(); }

TEST(JpegCodec, KeepsGreyColourAndCmykModes) {
    for (Mode mode : {Mode::L, Mode::RGB, Mode::CMYK}) {
        SCOPED_TRACE(std::string(imaging::mode_name(mode)));
        const RasterImage source = gradient(mode, 48, 40);
        const RasterImage back = decode(encode(source, {.dpi = {}, .quality = 95}));
        EXPECT_EQ(back.format(), "JPEG");
        ASSERT_EQ(back.mode(), mode);
        ASSERT_EQ(back.width(), 48);
        ASSERT_EQ(back.height(), 40);
        EXPECT_LE(max_error(source, back), 12);
    }
}

// JPEG has no alpha: only pictures with some are refused, a palette by its transparency.
TEST(JpegCodec, RefusesOnlyPicturesWhoseAlphaWouldBeLost) {
    const imaging::Codec& jpeg = imaging::jpeg_codec();
    codec_test::expect_refuses_alpha(jpeg, test_support::pattern_image(Mode::RGBA, 4, 4), "RGBA");
    codec_test::expect_refuses_alpha(jpeg, test_support::pattern_image(Mode::LA, 4, 4), "LA");
    RasterImage palette = test_support::pattern_image(Mode::P, 4, 4);
    palette.mutable_row(0)[0] = 3;
    palette.info()["transparency"] = std::int64_t{3};
    codec_test::expect_refuses_alpha(jpeg, palette, "P with transparency");
    // Opaque after all: every entry opaque, or a clear entry that no pixel uses.
    palette.info()["transparency"] = Bytes(256, 255);
    EXPECT_EQ(decode(encode(palette)).mode(), Mode::RGB);
    RasterImage unused(Mode::P, 4, 4);  // every pixel index 0
    unused.set_palette(palette.palette());
    unused.info()["transparency"] = std::int64_t{1};
    EXPECT_EQ(decode(encode(unused)).mode(), Mode::RGB);
}

TEST(JpegCodec, QualityReadBackIsTheQualityWritten) {
    const RasterImage image = gradient(Mode::RGB, 64, 64);
    for (int quality : {10, 50, 75, 90, 95, 100}) {
        SCOPED_TRACE(quality);
        const RasterImage back = decode(encode(image, {.dpi = {}, .quality = quality}));
        const auto* found = std::get_if<std::int64_t>(&back.info().at("quality"));
        ASSERT_NE(found, nullptr);
        EXPECT_NEAR(*found, quality, 1);
    }
    EXPECT_EQ(std::get<std::int64_t>(decode(encode(image)).info().at("quality")), 75) << "the default quality";
    EXPECT_THROW(encode(image, {.dpi = {}, .quality = 0}), imaging::Error);
}

// The sampling factors (horizontal << 4 | vertical) of each component, from the frame header.
std::vector<int> sampling_factors(const Bytes& file) {
    for (std::size_t at = 2; at + 4 <= file.size();) {
        if (file[at] != 0xFF) return {};
        const int marker = file[at + 1];
        const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (marker >= 0xC0 && marker <= 0xC2 && at + 2 + length <= file.size()) {
            std::vector<int> factors;
            for (std::size_t c = 0; c < file[at + 9]; ++c) factors.push_back(file[at + 11 + 3 * c]);
            return factors;
        }
        at += 2 + length;
    }
    return {};
}

// Colour keeps its full resolution from quality 90 on and is halved both ways
// below, as the peers write it; grey stays one channel, CMYK unsampled.
TEST(JpegCodec, ChromaIsFullFromQuality90AndHalvedBelow) {
    const struct {
        Mode mode;
        int quality;
        std::vector<int> factors;
    } cases[] = {
        {Mode::RGB, 100, {0x11, 0x11, 0x11}}, {Mode::RGB, 95, {0x11, 0x11, 0x11}},
        {Mode::RGB, 90, {0x11, 0x11, 0x11}},  {Mode::RGB, 89, {0x22, 0x11, 0x11}},
        {Mode::RGB, 75, {0x22, 0x11, 0x11}},  {Mode::L, 95, {0x11}},
        {Mode::L, 75, {0x11}},                {Mode::CMYK, 95, {0x11, 0x11, 0x11, 0x11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(imaging::mode_name(c.mode)) + " at " + std::to_string(c.quality));
        const Bytes file = encode(gradient(c.mode, 32, 16), {.dpi = {}, .quality = c.quality});
        EXPECT_EQ(sampling_factors(file), c.factors);
        EXPECT_EQ(decode(file).mode(), c.mode);
    }
}

TEST(JpegCodec, DpiSurvivesASaveRounded) {
    const RasterImage image = gradient(Mode::RGB, 16, 16);
    const RasterImage back = decode(encode(image, {.dpi = imaging::NumberPair{300, 299.6}, .quality = {}}));
    EXPECT_EQ(std::get<imaging::NumberPair>(back.info().at("dpi")), (imaging::NumberPair{300, 300}));
    EXPECT_FALSE(decode(encode(image)).info().contains("dpi")) << "no DPI option, no DPI in the file";
    // Whole dots per centimetre are written as such: 28 per cm reads back as 71.12 dpi.
    const auto dpi_after_save = [&](imaging::NumberPair dpi) {
        return std::get<imaging::NumberPair>(decode(encode(image, {.dpi = dpi, .quality = {}})).info().at("dpi"));
    };
    EXPECT_EQ(dpi_after_save({71.12, 299.72}), (imaging::NumberPair{71.12, 299.72}));
    EXPECT_EQ(dpi_after_save({71.12, 72}), (imaging::NumberPair{71, 72})) << "one side whole per inch";
    // CMYK files carry no JFIF marker of their own; the DPI must still be written.
    const RasterImage cmyk = decode(encode(gradient(Mode::CMYK, 16, 16), {.dpi = imaging::NumberPair{150, 150}, .quality = {}}));
    EXPECT_EQ(std::get<imaging::NumberPair>(cmyk.info().at("dpi")), (imaging::NumberPair{150, 150}));
}

// The JFIF density unit decides what the numbers mean.
TEST(JpegCodec, DpiFollowsTheJfifDensityUnit) {
    Bytes file = encode(gradient(Mode::L, 8, 8), {.dpi = imaging::NumberPair{100, 50}, .quality = {}});
    ASSERT_EQ(std::string(file.begin() + 6, file.begin() + 11), std::string("JFIF\0", 5));
    constexpr std::size_t kUnit = 13;  // SOI, APP0 marker and length, "JFIF\0", version
    struct Case {
        std::uint8_t unit;
        std::optional<imaging::NumberPair> dpi;
    };
    for (const Case& c : {Case{1, imaging::NumberPair{100, 50}}, Case{2, imaging::NumberPair{254.0, 127.0}},
                          Case{0, std::nullopt}}) {
        SCOPED_TRACE(int(c.unit));
        file[kUnit] = c.unit;
        const RasterImage back = decode(file);
        ASSERT_EQ(back.info().contains("dpi"), c.dpi.has_value());
        if (!c.dpi) continue;
        const auto& dpi = std::get<imaging::NumberPair>(back.info().at("dpi"));
        EXPECT_DOUBLE_EQ(dpi.first.as_double(), c.dpi->first.as_double());
        EXPECT_DOUBLE_EQ(dpi.second.as_double(), c.dpi->second.as_double());
    }
}

// A profile longer than one marker is split into APP2 chunks and reassembled.
TEST(JpegCodec, IccProfileAndExifSurviveASave) {
    RasterImage image = gradient(Mode::RGB, 16, 16);
    Bytes profile(150000);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = std::uint8_t(i * 7 + i / 251);
    const Bytes exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    image.info()["icc_profile"] = profile;
    image.info()["exif"] = exif;
    const RasterImage back = decode(encode(image));
    EXPECT_EQ(std::get<Bytes>(back.info().at("icc_profile")), profile);
    EXPECT_EQ(std::get<Bytes>(back.info().at("exif")), exif);
}

TEST(JpegCodec, DamagedFilesFailNamingTheCause) {
    const Bytes file = encode(gradient(Mode::RGB, 64, 64));
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    Bytes garbage(file.begin(), file.begin() + 3);
    garbage.insert(garbage.end(), 200, 0x55);
    for (const Case& c : {Case{"cut in the pixel data", Bytes(file.begin(), file.begin() + file.size() / 2),
                               "JPEG: file is truncated"},
                          Case{"cut in the header", Bytes(file.begin(), file.begin() + 30), "JPEG: file is truncated"},
                          Case{"no markers after the start", garbage, "JPEG: "}}) {
        SCOPED_TRACE(c.what);
        try {
            decode(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const imaging::Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
}

TEST(JpegCodec, HasOneFrame) {
    imaging::ImageFile file = imaging::ImageFile::open_bytes(encode(gradient(Mode::L, 8, 8)));
    EXPECT_THROW(file.seek(1), imaging::EndOfFrames);
    EXPECT_EQ(file.image().width(), 8);
}

TEST(JpegCodec, RefusesAnImagePastTheLimitsBeforeDecoding) {
    const Bytes file = encode(gradient(Mode::RGB, 64, 64));
    const test_support::ScopedPixelLimit limit(64 * 63);
    EXPECT_THROW(decode(file), imaging::Error);
}

}  // namespace

// A progressive file holds all its coefficients beside the image while it decodes.
TEST(JpegCodec, ProgressiveDecodingStaysWithinTheMemoryLimit) {
    REQUIRE_CORPUS();
    const auto file = test_support::corpus_dir() / "peer-suite/images/jpg/progressive/cat.jpg";
    const imaging::Limits saved = imaging::limits();
    imaging::limits().max_bytes = 300000;  // the 320 x 240 image fits, its coefficients do not
    try {
        imaging::open_image(file);
        ADD_FAILURE() << "decoded past the limit";
    } catch (const imaging::Error& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG: decoding the image needs more memory than the set limit");
    }
    imaging::limits() = saved;
    EXPECT_EQ(imaging::open_image(file).width(), 320);
}

// A sink that fails at its n-th append, as a full disk does.
class FailingSink final : public imaging::ByteSink {
public:
    explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
    void append(std::span<const std::uint8_t> bytes) override {
        if (++appends_ == fail_at_) throw imaging::Error("out.jpg: No space left on device");
        size_ += bytes.size();
    }
    void overwrite(std::uint64_t, std::span<const std::uint8_t>) override {}
    std::uint64_t size() const override { return size_; }
    int appends() const { return appends_; }

private:
    int fail_at_;
    int appends_ = 0;
    std::uint64_t size_ = 0;
};

// The encoder hands libjpeg's output to the sink as it grows; a sink failing
// at any of those appends, the last inside jpeg_finish_compress, ends the
// write with the sink's own error, freeing everything once.
TEST(JpegCodec, AFailingSinkEndsTheWriteWithItsError) {
    const RasterImage image = test_support::pattern_image(Mode::RGB, 400, 300);
    const imaging::SaveOptions options{.dpi = std::nullopt, .quality = 100};
    FailingSink whole(0);
    imaging::jpeg_codec().write(image, options, whole);
    ASSERT_GT(whole.appends(), 2) << "the picture should fill libjpeg's buffer several times";
    for (int n = 1; n <= whole.appends(); ++n) {
        SCOPED_TRACE("failing append " + std::to_string(n));
        FailingSink sink(n);
        try {
            imaging::jpeg_codec().write(image, options, sink);
            ADD_FAILURE() << "the write ignored the failure";
        } catch (const imaging::Error& e) {
            EXPECT_STREQ(e.what(), "out.jpg: No space left on device");
        }
    }
}
