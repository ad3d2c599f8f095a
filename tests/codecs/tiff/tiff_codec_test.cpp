// TIFF: every mode written and read back exactly, the compression names,
// pages as frames, and the layouts other writers produce (tiles, planes,
// associated alpha, white-is-zero, orientation, resolution units), built here
// with libtiff itself.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "codecs/codec_checks.h"
#include "codecs/tiff/tiff_pages.h"
#include "support/test_support.h"

namespace {

using test_support::Page;
using test_support::tiff_file;
using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

// Pictures go through the codec's encoder and back through ImageFile, and the tests compare
// pixels, mode and info entries. The info key "compression" works both ways: a test sets it to ask
// for a scheme, and the decoded image reports there the scheme the file has. Layouts the encoder
// is not asked for are described as a Page, whose more_tags callback sets extra tags, and turned
// into bytes by tiff_file; the tiled file is written with libtiff calls on disk.
Bytes encode(const RasterImage& image, const imaging::SaveOptions& options = {}) {
    return imaging::tiff_codec().encode(image, options);
}

// The ImageFile is a temporary in most uses, so callers copy the image out of it in the same
// statement rather than keep a reference.
imaging::ImageFile open(Bytes bytes) { return imaging::ImageFile::open_bytes(std::move(bytes)); }

// Throws when the entry is missing or is not a string, which fails the calling test.
std::string compression_of(const RasterImage& image) { return std::get<std::string>(image.info().at("compression")); }

std::vector<std::uint8_t> pixels(const RasterImage& image) {
    std::vector<std::uint8_t> out;
    // Copies row_bytes() of each row, so the result can be compared with a plain list of samples
    // whatever lies between rows in memory.
    for (int y = 0; y < image.height(); ++y) out.insert(out.end(), image.const_row(y), image.const_row(y) + image.row_bytes());
    return out;
}

TEST(TiffCodec, EveryModeRoundTripsExactlyWithEachLosslessCompression) {
    const Mode modes[] = {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA,
                          Mode::CMYK, Mode::I16, Mode::I32, Mode::F32};
    for (const char* compression : {"none", "lzw", "deflate", "packbits"})
        for (Mode mode : modes) {
            SCOPED_TRACE(std::string(compression) + " " + std::string(imaging::mode_name(mode)));
            // 37 is no multiple of 8, so a row packed at one bit a pixel ends inside a byte: 4
            // full bytes and 5 bits.
            RasterImage image = test_support::pattern_image(mode, 37, 11);
            image.info()["compression"] = std::string(compression);
            const RasterImage back = open(encode(image)).image();
            EXPECT_EQ(back.format(), "TIFF");
            EXPECT_TRUE(back.same_pixels(image));
            EXPECT_EQ(compression_of(back), compression);
        }
}

// JPEG is kept for the modes it holds (see below); the others go lossless.
TEST(TiffCodec, WritesOnlyLosslessSchemesItKnowsAndG4OnlyForBilevel) {
    struct Case {
        Mode mode;
        const char* asked;
        const char* written;
    };
    // The fallback depends on what was asked: a fax scheme for grey and the unknown name
    // "lossless" both end as none, while jpeg for LA ends as deflate. The pixels must come back
    // exactly in all of these cases.
    for (const Case& c : {Case{Mode::One, "ccitt_g4", "ccitt_g4"}, Case{Mode::L, "ccitt_g4", "none"},
                          Case{Mode::One, "ccitt_g3", "ccitt_g3"}, Case{Mode::L, "ccitt_g3", "none"},
                          Case{Mode::RGB, "zstd", "zstd"}, Case{Mode::I16, "lzma", "lzma"},
                          Case{Mode::LA, "jpeg", "deflate"}, Case{Mode::RGB, "lossless", "none"}}) {
        SCOPED_TRACE(std::string(imaging::mode_name(c.mode)) + " " + c.asked);
        RasterImage image = test_support::pattern_image(c.mode, 40, 9);
        image.info()["compression"] = std::string(c.asked);
        const RasterImage back = open(encode(image)).image();
        EXPECT_TRUE(back.same_pixels(image));
        EXPECT_EQ(compression_of(back), c.written);
    }
}

// A picture from a JPEG-compressed file goes back as JPEG at the quality
// estimated from its tables, unless a quality is asked for.
TEST(TiffCodec, JpegCompressionIsKeptAtTheFilesQuality) {
    struct Case {
        Mode mode;
        std::optional<int> asked;
        int written;
    };
    for (const Case& c : {Case{Mode::RGB, {}, 90}, Case{Mode::L, {}, 90}, Case{Mode::CMYK, {}, 90},
                          Case{Mode::RGB, 60, 60}}) {
        SCOPED_TRACE(std::string(imaging::mode_name(c.mode)) + " " + std::to_string(c.written));
        RasterImage image(c.mode, 64, 48);
        // A smooth ramp, which JPEG keeps closely. It rises by 2 a pixel and 1 a row, with bands
        // 25 apart; the last RGB sample is 30 + 126 + 47 + 50 = 253, still within a byte.
        for (int y = 0; y < 48; ++y)
            for (std::size_t i = 0; i < image.row_bytes(); ++i)
                image.mutable_row(y)[i] = std::uint8_t(30 + i / image.bands() * 2 + y + i % image.bands() * 25);
        image.info()["compression"] = std::string("jpeg");
        // Stands for the quality found when a JPEG-compressed file was read. The last case asks
        // for 60 in the options, which must win over this 90.
        image.info()["quality"] = std::int64_t{90};
        const Bytes file = encode(image, {.dpi = {}, .quality = c.asked});
        // Under a third of the raw samples, for RGB 192 * 48 / 3 = 3072 bytes, so the data cannot
        // have been stored uncompressed under a JPEG label.
        EXPECT_LT(file.size(), image.row_bytes() * 48 / 3);
        const RasterImage back = open(file).image();
        EXPECT_EQ(compression_of(back), "jpeg");
        // The quality is worked out from the quantisation tables, whose rounded entries may fit a
        // neighbouring value as well, hence the tolerance of 1.
        EXPECT_NEAR(std::get<std::int64_t>(back.info().at("quality")), c.written, 1);
        // Must hold before the loop below, which indexes the decoded rows by the source's row
        // length.
        ASSERT_EQ(back.mode(), c.mode);
        int worst = 0;
        for (int y = 0; y < 48; ++y)
            for (std::size_t i = 0; i < image.row_bytes(); ++i)
                worst = std::max(worst, std::abs(int(back.const_row(y)[i]) - int(image.const_row(y)[i])));
        EXPECT_LE(worst, 12);
    }
}

TEST(TiffCodec, SchemesThisLibtiffLacksAreWrittenUncompressed) {
    for (const auto& [name, scheme] : {std::pair{"zstd", COMPRESSION_ZSTD}, std::pair{"lzma", COMPRESSION_LZMA}}) {
        // With both schemes built into libtiff this test checks nothing.
        if (TIFFIsCODECConfigured(scheme)) continue;  // covered above
        RasterImage image = test_support::pattern_image(Mode::RGB, 8, 8);
        image.info()["compression"] = std::string(name);
        EXPECT_EQ(compression_of(open(encode(image)).image()), "none") << name;
    }
}

TEST(TiffCodec, DpiAndIccProfileSurviveASave) {
    RasterImage image = test_support::pattern_image(Mode::RGB, 5, 5);
    // Eight bytes are too few for a real profile, so they survive only if the codec carries them
    // without parsing them.
    const Bytes profile{1, 2, 3, 4, 5, 6, 7, 8};
    image.info()["icc_profile"] = profile;
    const RasterImage back = open(encode(image, {.dpi = imaging::NumberPair{300, 300}, .quality = {}})).image();
    const auto& dpi = std::get<imaging::NumberPair>(back.info().at("dpi"));
    EXPECT_DOUBLE_EQ(dpi.first.as_double(), 300);
    EXPECT_DOUBLE_EQ(dpi.second.as_double(), 300);
    EXPECT_EQ(std::get<Bytes>(back.info().at("icc_profile")), profile);
}

TEST(TiffCodec, DpiFollowsTheResolutionUnit) {
    struct Case {
        std::optional<std::uint16_t> unit;
        double resolution;
        std::optional<double> dpi;  // exactly, not the float libtiff stores
    };
    // Centimetres are multiplied by 2.54: 200 gives 508 and 118.11 gives 299.9994. RESUNIT_NONE
    // gives only a ratio of the sides, so no dpi is reported, and a file without the tag counts as
    // inches, the TIFF default.
    for (const Case& c : {Case{RESUNIT_INCH, 200.0, 200.0}, Case{RESUNIT_INCH, 72.1, 72.1},
                          Case{RESUNIT_CENTIMETER, 200.0, 508.0}, Case{RESUNIT_CENTIMETER, 118.11, 299.9994},
                          Case{RESUNIT_NONE, 200.0, std::nullopt}, Case{std::nullopt, 200.0, 200.0}}) {
        SCOPED_TRACE(std::to_string(c.unit ? int(*c.unit) : -1) + " " + std::to_string(c.resolution));
        Page page;
        page.samples_by_row = Bytes(6, 9);
        page.more_tags = [&](TIFF* tif) {
            // TIFFSetField is variadic and converts nothing, so the resolution has to be passed as
            // a floating-point value; an integer here would be misread.
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, c.resolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, c.resolution);
            if (c.unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *c.unit);
        };
        const RasterImage image = open(tiff_file({page})).image();
        ASSERT_EQ(image.info().contains("dpi"), c.dpi.has_value());
        if (c.dpi) {
            // Compared exactly on purpose: 72.1 has no exact float, so a value merely widened from
            // float to double would fail.
            EXPECT_EQ(std::get<imaging::NumberPair>(image.info().at("dpi")).first.as_double(), *c.dpi);
        }
    }
}

TEST(TiffCodec, EveryPageIsAFrame) {
    std::vector<Page> pages(3);
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
        // Pages are 2, 3 and 4 wide and filled with 0, 10 and 20, so both size and pixels tell
        // which page was decoded.
        pages[i].width = 2 + i;
        pages[i].height = 1;
        pages[i].samples_by_row = Bytes(pages[i].width, std::uint8_t(10 * i));
    }
    imaging::ImageFile file = open(tiff_file(pages));
    // Ends on 0 to cover going backwards as well as forwards.
    for (int n : {1, 2, 0}) {
        file.seek(n);
        EXPECT_EQ(file.image().width(), 2 + n);
        EXPECT_EQ(file.image().const_row(0)[0], 10 * n);
    }
    EXPECT_THROW(file.seek(3), imaging::EndOfFrames);
    // The failed seek leaves the file on the frame it was at.
    EXPECT_EQ(file.frame(), 0);
}

TEST(TiffCodec, ReadsLayoutsOtherWritersUse) {
    struct Case {
        const char* what;
        Page page;
        Mode mode;
        std::vector<std::uint8_t> expected;  // row-packed, top to bottom
    };
    Page white_is_zero;
    white_is_zero.photometric = PHOTOMETRIC_MINISWHITE;
    white_is_zero.samples_by_row = {0, 10, 255, 20, 30, 40};
    Page bilevel_white_is_zero = white_is_zero;
    bilevel_white_is_zero.bits = 1;
    // Rows start on a byte boundary, so only the top 3 bits of each byte count. 101 becomes 0,
    // 255, 0, as a set bit is black here.
    bilevel_white_is_zero.samples_by_row = {0b10100000, 0b01000000};
    Page associated;
    associated.width = 2;
    associated.height = 1;
    associated.samples = 4;
    associated.photometric = PHOTOMETRIC_RGB;
    // Colours are stored multiplied by alpha and must be divided out: 64 * 255 / 128 rounds to 128
    // and 32 * 255 / 128 to 64. The second pixel has alpha 0, where no division is possible, and
    // stays all zero.
    associated.samples_by_row = {64, 32, 0, 128, 0, 0, 0, 0};
    associated.more_tags = [](TIFF* tif) {
        const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    };
    // The same samples under the other alpha tag must come back untouched, which shows that the
    // tag decides and not the values.
    Page unassociated = associated;
    unassociated.more_tags = [](TIFF* tif) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    };
    // Stored 3 wide and 2 high, to be turned a quarter clockwise.
    Page rotated;
    // Rows 1 2 3 and 4 5 6 become 4 1, 5 2 and 6 3: the left column read upwards is the new top
    // row.
    rotated.samples_by_row = {1, 2, 3, 4, 5, 6};
    rotated.more_tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP); };
    Page palette;
    palette.bits = 4;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.width = 3;
    palette.height = 1;
    // Two pixels a byte, high half first: 1, 2 and 15. The last half byte only fills the row.
    palette.samples_by_row = {0x12, 0xF0};
    palette.more_tags = [](TIFF* tif) {
        // libtiff reads 1 << bits entries from each of the three pointers, here 16, so the array
        // must grow if the page gets more bits. Sharing one array makes the colours grey.
        static std::uint16_t map[16];
        for (int i = 0; i < 16; ++i) map[i] = std::uint16_t(i * 4096);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map, map, map);
    };

    Page grey_4_bit;
    grey_4_bit.bits = 4;
    grey_4_bit.height = 1;
    // Samples 0, 15 and 8 are scaled by 255 / 15 = 17, which gives 0, 255 and 136.
    grey_4_bit.samples_by_row = {0x0F, 0x80};
    Page grey_2_bit_white_is_zero;
    grey_2_bit_white_is_zero.bits = 2;
    grey_2_bit_white_is_zero.photometric = PHOTOMETRIC_MINISWHITE;
    grey_2_bit_white_is_zero.width = 4;
    grey_2_bit_white_is_zero.height = 1;
    // Samples 0, 1, 2 and 3 are scaled by 85 and inverted: 255, 170, 85 and 0.
    grey_2_bit_white_is_zero.samples_by_row = {0b00011011};

    const Case cases[] = {
        {"white is zero", white_is_zero, Mode::L, {255, 245, 0, 235, 225, 215}},
        {"4-bit grey", grey_4_bit, Mode::L, {0, 255, 136}},
        {"2-bit grey, white is zero", grey_2_bit_white_is_zero, Mode::L, {255, 170, 85, 0}},
        {"bilevel white is zero", bilevel_white_is_zero, Mode::One, {0, 255, 0, 255, 0, 255}},
        {"associated alpha", associated, Mode::RGBA, {128, 64, 0, 128, 0, 0, 0, 0}},
        {"unassociated alpha", unassociated, Mode::RGBA, {64, 32, 0, 128, 0, 0, 0, 0}},
        {"orientation 6", rotated, Mode::L, {4, 1, 5, 2, 6, 3}},
        {"4-bit palette", palette, Mode::P, {1, 2, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        codec_test::expect_headers_match_decoding(tiff_file({c.page}));
        const RasterImage image = open(tiff_file({c.page})).image();
        ASSERT_EQ(image.mode(), c.mode);
        EXPECT_EQ(pixels(image), c.expected);
    }
}

// Tiles and separate planes through libtiff's own writer, against the source.
TEST(TiffCodec, ReadsTiledAndPlanarFiles) {
    // Neither side is a multiple of 16, so the 3 by 3 tiles of a plane include partly filled ones:
    // the last column holds 8 pixels of width and the last row 3 of height.
    const RasterImage source = test_support::pattern_image(Mode::RGB, 40, 35);
    test_support::TempDir dir;
    const std::string path = (dir / "tiled.tif").string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 35);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    // One byte a pixel, because separate planes put a single band in a tile; interleaved tiles
    // would need three times this.
    Bytes tile(16 * 16);
    for (std::uint16_t plane = 0; plane < 3; ++plane)
        for (std::uint32_t ty = 0; ty < 35; ty += 16)
            for (std::uint32_t tx = 0; tx < 40; tx += 16) {
                // Clears what the previous tile left, since edge tiles are written whole but
                // filled only in part.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = ty; y < std::min(ty + 16, 35u); ++y)
                    for (std::uint32_t x = tx; x < std::min(tx + 16, 40u); ++x)
                        tile[(y - ty) * 16 + (x - tx)] = source.const_row(int(y))[x * 3 + plane];
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, plane);
            }
    // Closing writes the directory that makes the file readable, so it must come before the reads
    // below.
    TIFFClose(tif);
    codec_test::expect_headers_match_decoding(test_support::read_file(path));
    const RasterImage image = open(test_support::read_file(path)).image();
    EXPECT_TRUE(image.same_pixels(source));
    EXPECT_EQ(compression_of(image), "lzw");
}

TEST(TiffCodec, DamagedFilesFailNamingTiff) {
    RasterImage image = test_support::pattern_image(Mode::RGB, 64, 64);
    image.info()["compression"] = std::string("lzw");
    const Bytes file = encode(image);
    // Two cuts: half the file, and the first 8 bytes, which are the header alone with no directory
    // behind it. Both must still be recognised as TIFF for the message to carry its name.
    for (const Bytes& bytes : {Bytes(file.begin(), file.begin() + file.size() / 2), Bytes(file.begin(), file.begin() + 8)})
        codec_test::expect_open_fails(bytes, "TIFF: ");
}

TEST(TiffCodec, RefusesAnImagePastTheLimitsBeforeDecoding) {
    const Bytes file = encode(test_support::pattern_image(Mode::L, 64, 64));
    // One row less than the picture's 64 * 64 pixels. It is set after encoding, so that it applies
    // to the open alone.
    const test_support::ScopedPixelLimit limit(64 * 63);
    EXPECT_THROW(open(file), imaging::Error);
}

}  // namespace
