// WebP: lossy or lossless by the rules of the save, alpha, metadata chunks,
// animations composited frame by frame, and damaged files.
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "codecs/codec_checks.h"
#include "support/test_support.h"

namespace {

using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

// Sends images built in memory through the codec's encode and reads the bytes back through
// ImageFile, comparing pixels, mode and info entries. The "compression" entry of the info map
// links the two halves: marked sets it as the wish the encoder sees, and compression_of reads what
// the decoder found in the file. Where the test needs a file the codec is not asked to write, an
// animation or an EXIF chunk added afterwards, libwebp and its mux library build it directly. The
// failure tests cut the file short or lower the pixel limit before opening.
Bytes encode(const RasterImage& image, const imaging::SaveOptions& options = {}) {
    return imaging::webp_codec().encode(image, options);
}

imaging::ImageFile open(Bytes bytes) { return imaging::ImageFile::open_bytes(std::move(bytes)); }

// The lookup throws if the entry is missing or is not a string, so a decoder that stops reporting
// the compression fails the test instead of comparing as empty.
std::string compression_of(const RasterImage& image) { return std::get<std::string>(image.info().at("compression")); }

RasterImage marked(RasterImage image, const char* compression) {
    image.info()["compression"] = std::string(compression);
    return image;
}

TEST(WebpCodec, LosslessOnlyWithoutQualityForALosslessSource) {
    struct Case {
        const char* what;
        const char* source_compression;
        std::optional<int> quality;
        const char* written;
    };
    // A quality overrides the source's mark: lossless with quality 90 is written lossy. A mark
    // from another format, such as "lzw", does not count as lossless here.
    const Case cases[] = {
        {"lossless source, no quality", "lossless", std::nullopt, "lossless"},
        {"lossless source, a quality", "lossless", 90, "lossy"},
        {"lossy source, no quality", "lossy", std::nullopt, "lossy"},
        {"other source, no quality", "lzw", std::nullopt, "lossy"},
    };
    for (Mode mode : {Mode::RGB, Mode::RGBA})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(imaging::mode_name(mode)) + ", " + c.what);
            const RasterImage source = marked(test_support::pattern_image(mode, 23, 17), c.source_compression);
            const RasterImage back = open(encode(source, {.dpi = {}, .quality = c.quality})).image();
            EXPECT_EQ(back.format(), "WEBP");
            EXPECT_EQ(back.mode(), mode);
            EXPECT_EQ(compression_of(back), c.written);
            // Pixels are compared only here, since lossy coding may change them.
            if (std::string(c.written) == "lossless") {
                EXPECT_TRUE(back.same_pixels(source));
            }
        }
}

// Lossless keeps every byte, the colour of fully transparent pixels included.
TEST(WebpCodec, LosslessKeepsColourUnderTransparentPixels) {
    RasterImage image = marked(test_support::pattern_image(Mode::RGBA, 8, 8), "lossless");
    // Byte 3 is the alpha of the first pixel in each row, so column 0 turns transparent while its
    // RGB stays. libwebp may replace such colours unless its exact option is set, and this
    // comparison would catch that.
    for (int y = 0; y < 8; ++y) image.mutable_row(y)[3] = 0;
    EXPECT_TRUE(open(encode(image)).image().same_pixels(image));
}

TEST(WebpCodec, LossyStaysCloseToTheSource) {
    RasterImage image(Mode::RGB, 32, 32);
    // 32 pixels of 3 bytes give 96 bytes a row. Values run from 60 to 60 + 95 + 31 = 186, so
    // nothing wraps and the gradient stays smooth enough for a tight bound.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 96; ++x) image.mutable_row(y)[x] = std::uint8_t(60 + x + y);
    const RasterImage back = open(encode(image, {.dpi = {}, .quality = 95})).image();
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 96; ++x) worst = std::max(worst, std::abs(back.const_row(y)[x] - image.const_row(y)[x]));
    EXPECT_LE(worst, 12);
}

// WebP sides end at 16383, so 16384 is the first width that must be refused.
TEST(WebpCodec, RefusesSidesPastWhatTheFormatHolds) {
    EXPECT_THROW(encode(RasterImage(Mode::RGB, 16384, 1)), imaging::Error);
}

// The info map holds EXIF with its "Exif\0\0" header; the WebP chunk holds the TIFF part.
TEST(WebpCodec, IccProfileAndExifTravelInTheirChunks) {
    RasterImage image = test_support::pattern_image(Mode::RGB, 6, 6);
    // Five bytes is an odd length: RIFF pads the chunk to an even size, and the pad byte must not
    // come back as part of the profile.
    const Bytes profile{9, 8, 7, 6, 5};
    const Bytes exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    image.info()["icc_profile"] = profile;
    image.info()["exif"] = exif;
    const Bytes file = encode(image);
    const std::string text(file.begin(), file.end());
    // The search is case-sensitive, so it finds the chunk name and not an "Exif" header.
    const auto chunk = text.find("EXIF");
    ASSERT_NE(chunk, std::string::npos);
    // Skips the 4-byte name and 4-byte size to reach the payload. The explicit length 4 keeps the
    // NUL in the expected string, and '*' is 42.
    EXPECT_EQ(text.substr(chunk + 8, 4), std::string("II*\0", 4));
    const RasterImage back = open(file).image();
    EXPECT_EQ(std::get<Bytes>(back.info().at("icc_profile")), profile);
    EXPECT_EQ(std::get<Bytes>(back.info().at("exif")), exif);
}

TEST(WebpCodec, ExifOrientationIsApplied) {
    // Lossless, so that the turned pixels can be compared exactly below.
    const RasterImage stored = marked(test_support::pattern_image(Mode::RGB, 5, 3), "lossless");
    const Bytes file = encode(stored);
    // Orientation 8, big endian: stored turned a quarter clockwise, to be turned back.
    const Bytes exif{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0};
    const WebPData image{file.data(), file.size()};
    // The 1 makes the mux keep its own copy of the data.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    const WebPData exif_data{exif.data(), exif.size()};
    WebPMuxSetChunk(mux, "EXIF", &exif_data, 1);
    WebPData assembled;
    ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    // Copied out first, because WebPDataClear frees the assembled buffer.
    const Bytes with_exif(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);

    const RasterImage upright = open(with_exif).image();
    // The quarter turn swaps the sides, 5 x 3 to 3 x 5.
    ASSERT_EQ(upright.width(), 3);
    ASSERT_EQ(upright.height(), 5);
    // Orientation 8: the stored top-right pixel shows at the top left.
    EXPECT_TRUE(std::equal(upright.const_row(0), upright.const_row(0) + 3, stored.const_row(0) + 3 * 4));
    // The tag must read 1 after the turn, or a later reader of this EXIF would turn the picture
    // again.
    EXPECT_EQ(imaging::exif::orientation(std::get<Bytes>(upright.info().at("exif"))), 1);
}

// Three lossless frames of one colour each, the second smaller and offset.
Bytes animation() {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(8, 8, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    const std::uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0x800000FF};  // ARGB
    for (int i = 0; i < 3; ++i) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Set before WebPPictureAlloc, which then allocates the argb buffer filled below instead
        // of YUV planes.
        picture.use_argb = 1;
        picture.width = 8;
        picture.height = 8;
        WebPPictureAlloc(&picture);
        for (int p = 0; p < 64; ++p) picture.argb[p] = colours[i];
        WebPAnimEncoderAdd(encoder, &picture, i * 100, &config);
        WebPPictureFree(&picture);
    }
    // A null picture ends the stream; its timestamp of 300 ms gives the last frame, begun at 200,
    // its 100 ms.
    WebPAnimEncoderAdd(encoder, nullptr, 300, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    WebPAnimEncoderDelete(encoder);
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return out;
}

TEST(WebpCodec, AnimationFramesComeCompositedInAnyOrder) {
    imaging::ImageFile file = open(animation());
    ASSERT_EQ(file.image().mode(), Mode::RGBA);
    // The third colour keeps alpha 128: it replaces the green before it and is not blended over
    // it.
    const std::vector<std::vector<std::uint8_t>> expected{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}};
    // Jumps over frame 1, then steps back twice, so a frame's pixels must not depend on which one
    // was shown before.
    for (int n : {0, 2, 1, 0, 2}) {
        SCOPED_TRACE(n);
        file.seek(n);
        const std::uint8_t* pixel = file.image().const_row(7) + 4 * 7;
        EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4), expected[std::size_t(n)]);
        EXPECT_EQ(compression_of(file.image()), "lossless");
    }
    EXPECT_THROW(file.seek(3), imaging::EndOfFrames);
    // The failed seek leaves the file on frame 2, the last one reached.
    EXPECT_EQ(file.frame(), 2);
}

TEST(WebpCodec, DamagedFilesFailNamingWebp) {
    const Bytes file = encode(test_support::pattern_image(Mode::RGB, 64, 64), {.dpi = {}, .quality = 80});
    // One cut falls at half the file; the other keeps 20 bytes, just the 12-byte RIFF header and
    // one 8-byte chunk header, with no payload.
    for (const Bytes& bytes : {Bytes(file.begin(), file.begin() + file.size() / 2), Bytes(file.begin(), file.begin() + 20)})
        codec_test::expect_open_fails(bytes, "WEBP: ");
}

TEST(WebpCodec, RefusesAnImagePastTheLimitsBeforeDecoding) {
    const Bytes file = encode(test_support::pattern_image(Mode::RGB, 64, 64));
    // 64 x 64 is 4096 pixels against a limit of 4032. The limit is set after encoding, so it is in
    // force only for the open.
    const test_support::ScopedPixelLimit limit(64 * 63);
    EXPECT_THROW(open(file), imaging::Error);
}

}  // namespace
