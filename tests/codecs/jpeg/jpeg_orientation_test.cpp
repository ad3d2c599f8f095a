// EXIF orientation: the eight turns, the EXIF blob helpers, and a JPEG whose
// EXIF says it is stored on its side opening upright.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/codecs/orientation.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

// Whole dots per unit; exif_blob writes each as a rational with denominator 1.
struct Resolution {
    std::uint32_t x;
    std::uint32_t y;
    // 2 is inches, 3 centimetres, 1 no absolute unit; without a value the tag is left out
    // altogether.
    std::optional<std::uint16_t> unit;
};

// An APP1 EXIF payload whose IFD0 holds an orientation and optionally a resolution.
Bytes exif_blob(bool big_endian, std::uint16_t orientation, std::optional<Resolution> resolution = {}) {
    Bytes out{'E', 'x', 'i', 'f', 0, 0};
    // Appends the low bytes of v in the chosen order: 0x0112 in two bytes becomes 01 12 big endian
    // and 12 01 little endian.
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * (big_endian ? bytes - 1 - i : i))));
    };
    out.push_back(big_endian ? 'M' : 'I');
    out.push_back(big_endian ? 'M' : 'I');
    // The TIFF header: the magic number 42, then the offset of IFD0. Offsets count from the byte
    // order mark, not from the "Exif" prefix before it.
    put(42, 2);
    put(8, 4);
    const int entries = resolution ? (resolution->unit ? 4 : 3) : 1;
    // Header, entry count, 12 bytes per entry and the link to the next IFD. Four entries put the
    // rationals at 8 + 2 + 48 + 4 = 62. A change in the number of entries written below must be
    // matched in the count above, or the offsets point elsewhere.
    const std::uint32_t data = 8 + 2 + 12 * entries + 4;  // rationals after the IFD
    put(entries, 2);
    // Writes one 12-byte entry with a count of 1. A short sits in the first two bytes of the value
    // field in either byte order, hence the padding after it; a rational is too long for the
    // field, which then holds its offset.
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value, bool is_short) {
        put(tag, 2);
        put(type, 2);
        put(1, 4);
        if (is_short) {
            put(value, 2);
            put(0, 2);
        } else {
            put(value, 4);
        }
    };
    // TIFF wants entries in ascending order of tag, so orientation comes first and the unit last.
    entry(0x0112, 3, orientation, true);
    if (resolution) {
        entry(0x011A, 5, data, false);
        entry(0x011B, 5, data + 8, false);
        if (resolution->unit) entry(0x0128, 3, *resolution->unit, true);
    }
    // A next-IFD offset of zero ends the chain.
    put(0, 4);
    // Numerator and denominator of x, then of y, 8 bytes each, matching the offsets data and data
    // + 8 given above.
    if (resolution) {
        put(resolution->x, 4);
        put(1, 4);
        put(resolution->y, 4);
        put(1, 4);
    }
    return out;
}

// Where stored pixel (sx, sy) of a w x h picture appears once turned upright,
// by the EXIF definition of each orientation.
using Placement = std::function<std::pair<int, int>(int sx, int sy, int w, int h)>;

// Works on a 3 x 2 picture, whose unequal sides reveal a missing swap of width and height. For
// orientation 6 stored pixel (0, 0) goes to (2 - 1 - 0, 0) = (1, 0), the top right corner of the 2
// x 3 result.
TEST(ExifOrientation, TurnsEachOfTheEightOrientationsUpright) {
    const std::vector<std::pair<int, Placement>> cases{
        {1, [](int x, int y, int, int) { return std::pair{x, y}; }},
        {2, [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; }},
        {3, [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; }},
        {4, [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; }},
        {5, [](int x, int y, int, int) { return std::pair{y, x}; }},
        {6, [](int x, int y, int, int h) { return std::pair{h - 1 - y, x}; }},
        {7, [](int x, int y, int w, int h) { return std::pair{h - 1 - y, w - 1 - x}; }},
        {8, [](int x, int y, int w, int) { return std::pair{y, w - 1 - x}; }},
    };
    const RasterImage stored = test_support::pattern_image(Mode::L, 3, 2);
    for (const auto& [orientation, place] : cases) {
        SCOPED_TRACE(orientation);
        const RasterImage upright = imaging::apply_orientation(stored, orientation);
        // Orientations 5 to 8 exchange rows and columns.
        const bool turned = orientation >= 5;
        ASSERT_EQ(upright.width(), turned ? 2 : 3);
        ASSERT_EQ(upright.height(), turned ? 3 : 2);
        // Walks the stored pixels; as each placement is one to one, all six pixels of the result
        // are covered.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const auto [ux, uy] = place(x, y, 3, 2);
                EXPECT_EQ(upright.const_row(uy)[ux], stored.const_row(y)[x]) << "stored " << x << "," << y;
            }
    }
}

TEST(ExifBlob, ReadsOrientationInEitherByteOrderAndResetsItInPlace) {
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        const Bytes blob = exif_blob(big_endian, 6, Resolution{300, 300, 2});
        EXPECT_EQ(imaging::exif::orientation(blob), 6);
        const Bytes reset = imaging::exif::with_orientation_reset(blob);
        EXPECT_EQ(imaging::exif::orientation(reset), 1);
        ASSERT_EQ(reset.size(), blob.size());
        int changed = 0;
        // Going from 6 to 1 alters only the low byte of the short, so a single byte may differ in
        // either byte order.
        for (std::size_t i = 0; i < blob.size(); ++i) changed += blob[i] != reset[i];
        EXPECT_EQ(changed, 1) << "only the orientation value changes";
    }
    // Valid values run from 1 to 8; anything else, like a blob that ends before its directory,
    // reads as 1, upright.
    EXPECT_EQ(imaging::exif::orientation(exif_blob(false, 9)), 1) << "out of range";
    EXPECT_EQ(imaging::exif::orientation(Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}), 1) << "cut short";
    const Bytes tiff_part = exif_blob(true, 3);
    // Dropping the first six bytes leaves a bare TIFF block, which must be understood too.
    EXPECT_EQ(imaging::exif::orientation(Bytes(tiff_part.begin() + 6, tiff_part.end())), 3) << "without Exif header";
}

TEST(ExifBlob, ResolutionFollowsItsUnit) {
    struct Case {
        std::optional<std::uint16_t> unit;
        std::optional<double> dpi;
    };
    // 240 per centimetre is 240 * 2.54 = 609.6 dpi. A missing unit counts as inches, while unit 1
    // gives no DPI at all.
    for (const Case& c : {Case{2, 240.0}, Case{3, 609.6}, Case{std::nullopt, 240.0}, Case{1, std::nullopt}}) {
        SCOPED_TRACE(c.unit ? int(*c.unit) : -1);
        const auto dpi = imaging::exif::resolution_dpi(exif_blob(false, 1, Resolution{240, 240, c.unit}));
        ASSERT_EQ(dpi.has_value(), c.dpi.has_value());
        if (c.dpi) {
            EXPECT_NEAR(dpi->first.as_double(), *c.dpi, 1e-9);
        }
    }
    EXPECT_FALSE(imaging::exif::resolution_dpi(exif_blob(false, 1)).has_value()) << "no resolution tags";
}

TEST(ExifBlob, ForWritingCarriesTheNewResolutionInInchesAndOrientationOne) {
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        const Bytes blob = exif_blob(big_endian, 6, Resolution{118, 118, 3});  // per centimetre
        // 72.5 needs a denominator other than 1, so both halves of the rational have to be
        // rewritten.
        const Bytes written = imaging::exif::for_writing(blob, imaging::NumberPair{300, 72.5});
        ASSERT_EQ(written.size(), blob.size()) << "edited in place";
        EXPECT_EQ(imaging::exif::orientation(written), 1);
        // The unit must change along with the numbers: left at centimetres, 300 would read back as
        // 762 dpi.
        EXPECT_EQ(imaging::exif::resolution_dpi(written), (imaging::NumberPair{300.0, 72.5}));

        const Bytes kept = imaging::exif::for_writing(blob, std::nullopt);
        EXPECT_EQ(imaging::exif::orientation(kept), 1);
        EXPECT_EQ(imaging::exif::resolution_dpi(kept), imaging::exif::resolution_dpi(blob)) << "no DPI given";
    }
    // Without resolution tags none are added: the format's own field carries the DPI.
    const Bytes bare = exif_blob(false, 1);
    EXPECT_EQ(imaging::exif::for_writing(bare, imaging::NumberPair{300, 300}), bare);
}

// A JPEG of four coloured quadrants with an APP1 EXIF marker right after SOI.
Bytes jpeg_with_exif(const RasterImage& image, const Bytes& exif, const imaging::SaveOptions& options = {}) {
    // Splices the EXIF in after encoding because the encoder itself resets the orientation to 1;
    // this way a file can say it lies on its side.
    Bytes file = imaging::jpeg_codec().encode(image, options);
    // The segment length is big endian and counts its own two bytes: a 32-byte blob gives 34, or
    // 00 22. It has 16 bits, so the blob can be at most 65533 bytes.
    Bytes marker{0xFF, 0xE1, std::uint8_t((exif.size() + 2) >> 8), std::uint8_t(exif.size() + 2)};
    marker.insert(marker.end(), exif.begin(), exif.end());
    file.insert(file.begin() + 2, marker.begin(), marker.end());
    return file;
}

// Red and green above, blue and yellow below, each 32 x 16. Pixel (40, 20) takes colour 1 * 2 + 1
// = 3, yellow. Large flat areas keep their colour through lossy compression.
RasterImage quadrants() {
    const std::uint8_t colours[4][3] = {{250, 20, 20}, {20, 250, 20}, {20, 20, 250}, {250, 250, 20}};
    RasterImage image(Mode::RGB, 64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            std::copy(colours[(y / 16) * 2 + x / 32], colours[(y / 16) * 2 + x / 32] + 3, image.mutable_row(y) + 3 * x);
    return image;
}

TEST(JpegOrientation, ExifRotatedPictureOpensUprightAndIsNotTurnedTwice) {
    const RasterImage image = imaging::ImageFile::open_bytes(jpeg_with_exif(quadrants(), exif_blob(true, 6))).image();
    ASSERT_EQ(image.width(), 32);
    ASSERT_EQ(image.height(), 64);
    // Turned a quarter clockwise, the stored top-left (red) quadrant is top right.
    const std::uint8_t* top_right = image.const_row(8) + 3 * 24;
    // Upright (24, 8) comes from stored (8, 7), well inside the red quadrant, so the wide limits
    // only have to absorb JPEG loss.
    EXPECT_GT(top_right[0], 200);
    EXPECT_LT(top_right[1], 60);
    EXPECT_LT(top_right[2], 60);
    // The pixels are upright now, so the EXIF kept with them must say so; a 6 left here could turn
    // the picture again after the next save.
    EXPECT_EQ(imaging::exif::orientation(std::get<Bytes>(image.info().at("exif"))), 1);

    const RasterImage again = imaging::ImageFile::open_bytes(imaging::jpeg_codec().encode(image, {})).image();
    EXPECT_EQ(again.width(), 32);
    EXPECT_EQ(again.height(), 64);
}

TEST(JpegOrientation, EncoderWritesOrientationOne) {
    RasterImage image = quadrants();
    // The encoder takes the pixels in memory as upright already. Were the 8 written to the file,
    // it would open as 32 x 64.
    image.info()["exif"] = exif_blob(false, 8);
    const RasterImage back = imaging::ImageFile::open_bytes(imaging::jpeg_codec().encode(image, {})).image();
    EXPECT_EQ(back.width(), 64);
    EXPECT_EQ(imaging::exif::orientation(std::get<Bytes>(back.info().at("exif"))), 1);
}

TEST(JpegOrientation, ASavedDpiReplacesTheResolutionInTheExif) {
    RasterImage image = quadrants();
    // The old 72 dpi would contradict the 300 asked for in the save if the blob were copied
    // unchanged.
    image.info()["exif"] = exif_blob(false, 1, Resolution{72, 72, 2});
    const Bytes file = imaging::jpeg_codec().encode(image, {.dpi = imaging::NumberPair{300, 300}, .quality = {}});
    const RasterImage back = imaging::ImageFile::open_bytes(file).image();
    EXPECT_EQ(imaging::exif::resolution_dpi(std::get<Bytes>(back.info().at("exif"))), (imaging::NumberPair{300.0, 300.0}));
}

TEST(JpegOrientation, DpiComesFromExifWhenJfifHasNone) {
    // Without a DPI option the JFIF density unit is 0 (an aspect ratio only).
    const Bytes file = jpeg_with_exif(quadrants(), exif_blob(false, 1, Resolution{350, 350, 2}));
    const RasterImage image = imaging::ImageFile::open_bytes(file).image();
    EXPECT_DOUBLE_EQ(std::get<imaging::NumberPair>(image.info().at("dpi")).first.as_double(), 350);
    // When both give a resolution, JFIF wins: 96 from the save option, not 350 from the EXIF.
    const Bytes with_jfif = jpeg_with_exif(quadrants(), exif_blob(false, 1, Resolution{350, 350, 2}),
                                           {.dpi = imaging::NumberPair{96, 96}, .quality = {}});
    EXPECT_EQ(std::get<imaging::NumberPair>(imaging::ImageFile::open_bytes(with_jfif).image().info().at("dpi")),
              (imaging::NumberPair{96, 96}));
}

}  // namespace
