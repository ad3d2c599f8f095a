// TIFF samples of every integer depth reach the image's mode by rounding,
// round(v * (2^m - 1) / (2^n - 1)); associated alpha is divided out at the
// file's own depth; CIE L*a*b* becomes sRGB. Expected values are worked out
// by hand from those formulas.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/codec_checks.h"
#include "codecs/tiff/tiff_pages.h"
#include "imaging/error.h"
#include "imaging/file.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using test_support::Page;
using Bytes = std::vector<std::uint8_t>;

// Samples in the machine's byte order, as libtiff takes them for whole 16- and 32-bit samples.
template <typename T>
Bytes native(std::initializer_list<T> values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// 12-bit samples packed two to three bytes, most significant bit first.
Bytes packed_12_bit(std::initializer_list<std::uint16_t> values) {
    Bytes out;
    std::uint32_t pending = 0;
    int bits = 0;
    for (std::uint16_t v : values) {
        pending = pending << 12 | v;
        bits += 12;
        while (bits >= 8) {
            out.push_back(std::uint8_t(pending >> (bits - 8)));
            bits -= 8;
        }
    }
    if (bits > 0) out.push_back(std::uint8_t(pending << (8 - bits)));
    return out;
}

Bytes pixels(const RasterImage& image) {
    Bytes out;
    for (int y = 0; y < image.height(); ++y) out.insert(out.end(), image.const_row(y), image.const_row(y) + image.row_bytes());
    return out;
}

RasterImage decode(const Bytes& file) { return imaging::ImageFile::open_bytes(file).image(); }

std::function<void(TIFF*)> extra_sample(std::uint16_t kind) {
    return [kind](TIFF* tif) {
        const std::uint16_t extra[] = {kind};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    };
}

Page page(std::uint32_t width, std::uint16_t samples, std::uint16_t bits, std::uint16_t photometric, Bytes data,
          std::function<void(TIFF*)> tags = [](TIFF*) {}) {
    return Page{.width = width, .height = 1, .samples = samples, .bits = bits, .photometric = photometric,
                .more_tags = std::move(tags), .samples_by_row = std::move(data)};
}

TEST(TiffSampleDepth, EveryDepthReachesItsModeByRounding) {
    const auto cmyk = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK); };
    const auto cmyk_and = [](std::uint16_t alpha) {
        return [alpha](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
            extra_sample(alpha)(tif);
        };
    };
    const auto signed_samples = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT); };
    const struct Case {
        const char* what;
        Page page;
        Mode mode;
        Bytes expected;
    } cases[] = {
        {"12-bit grey keeps its precision in 16 bits", page(4, 1, 12, PHOTOMETRIC_MINISBLACK, packed_12_bit({0, 1, 2048, 4095})),
         Mode::I16, native<std::uint16_t>({0, 16, 32776, 65535})},
        {"12-bit grey, white is zero", page(2, 1, 12, PHOTOMETRIC_MINISWHITE, packed_12_bit({0, 4094})), Mode::I16,
         native<std::uint16_t>({65535, 16})},
        {"12-bit RGB to 8 bits", page(2, 3, 12, PHOTOMETRIC_RGB, packed_12_bit({1, 2047, 2048, 4094, 4095, 0})),
         Mode::RGB, {0, 127, 128, 255, 255, 0}},
        {"16-bit RGB rounds, never keeps the high byte",
         page(2, 3, 16, PHOTOMETRIC_RGB, native<std::uint16_t>({128, 129, 255, 511, 32768, 65535})), Mode::RGB,
         {0, 1, 1, 2, 128, 255}},
        {"16-bit grey and alpha", page(2, 2, 16, PHOTOMETRIC_MINISBLACK, native<std::uint16_t>({255, 65535, 511, 129}),
                                       extra_sample(EXTRASAMPLE_UNASSALPHA)),
         Mode::LA, {1, 255, 2, 1}},
        {"16-bit CMYK", page(1, 4, 16, PHOTOMETRIC_SEPARATED, native<std::uint16_t>({255, 511, 32768, 65535}), cmyk),
         Mode::CMYK, {1, 2, 128, 255}},
        // 3000 / 40000 at 16 bits is 4915 / 65535, 19 in 8 bits; through 8 bits first it would be 12 / 156, 20.
        {"16-bit associated alpha divided out before narrowing",
         page(1, 4, 16, PHOTOMETRIC_RGB, native<std::uint16_t>({3000, 0, 40000, 40000}),
              extra_sample(EXTRASAMPLE_ASSOCALPHA)),
         Mode::RGBA, {19, 0, 255, 156}},
        {"32-bit RGB to 8 bits", page(2, 3, 32, PHOTOMETRIC_RGB,
                                      native<std::uint32_t>({0x808080, 0x808081, 0x80000000, 0xFFFFFFFF, 0, 1})),
         Mode::RGB, {0, 1, 128, 255, 0, 0}},
        {"32-bit unsigned grey in 16 bits", page(4, 1, 32, PHOTOMETRIC_MINISBLACK,
                                                 native<std::uint32_t>({0, 0x8000, 0x80000000, 0xFFFFFFFF})),
         Mode::I16, native<std::uint16_t>({0, 0, 32768, 65535})},
        {"3-bit grey", page(3, 1, 3, PHOTOMETRIC_MINISBLACK, {0b00110011, 0b00000000}), Mode::L, {36, 146, 219}},
        {"16-bit signed grey keeps its sign", page(4, 1, 16, PHOTOMETRIC_MINISBLACK,
                                                   native<std::int16_t>({-32768, -1, 0, 32767}), signed_samples),
         Mode::I32, native<std::int32_t>({-32768, -1, 0, 32767})},
        // Red, green and blue are (255 - ink) * (255 - black) / 255; 128 of cyan leaves 127 of red.
        {"CMYK and unassociated alpha", page(2, 5, 8, PHOTOMETRIC_SEPARATED, {0, 255, 128, 0, 200, 0, 0, 0, 255, 0},
                                             cmyk_and(EXTRASAMPLE_UNASSALPHA)),
         Mode::RGBA, {255, 0, 127, 200, 0, 0, 0, 0}},
        // 64 of cyan under alpha 128 is 128 of cyan.
        {"CMYK and associated alpha", page(1, 5, 8, PHOTOMETRIC_SEPARATED, {64, 0, 0, 0, 128},
                                           cmyk_and(EXTRASAMPLE_ASSOCALPHA)),
         Mode::RGBA, {127, 255, 255, 128}},
        {"16-bit CMYK and alpha", page(1, 5, 16, PHOTOMETRIC_SEPARATED, native<std::uint16_t>({0, 65535, 32768, 0, 32896}),
                                       cmyk_and(EXTRASAMPLE_UNASSALPHA)),
         Mode::RGBA, {255, 0, 127, 128}},
        {"CMYK and a sample that is not alpha", page(1, 5, 8, PHOTOMETRIC_SEPARATED, {1, 2, 3, 4, 99},
                                                     cmyk_and(EXTRASAMPLE_UNSPECIFIED)),
         Mode::CMYK, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        codec_test::expect_headers_match_decoding(test_support::tiff_file({c.page}));
        const RasterImage image = decode(test_support::tiff_file({c.page}));
        ASSERT_EQ(image.mode(), c.mode);
        EXPECT_EQ(pixels(image), c.expected);
    }
}

// A 16-bit colour map gives its high byte, as libtiff reads it; a map of
// values below 256 is taken as written by 8-bit writers.
TEST(TiffSampleDepth, ColourMapsGiveTheirHighByte) {
    const struct Case {
        const char* what;
        std::array<std::uint16_t, 4> map;
        Bytes expected;  // one level per entry: the map is grey
    } cases[] = {
        {"written as v << 8", {0, 127 << 8, 200 << 8, 255 << 8}, {0, 127, 200, 255}},
        {"written as v * 257", {0, 127 * 257, 200 * 257, 255 * 257}, {0, 127, 200, 255}},
        {"8-bit values", {0, 17, 128, 255}, {0, 17, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::array<std::uint16_t, 4> map = c.map;
        const RasterImage image = decode(test_support::tiff_file({page(4, 1, 2, PHOTOMETRIC_PALETTE, {0b00011011},
                                                                       [map](TIFF* tif) mutable {
                                                                           TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(),
                                                                                        map.data(), map.data());
                                                                       })}));
        ASSERT_EQ(image.mode(), Mode::P);
        Bytes levels;
        for (std::size_t i = 0; i < 4; ++i) levels.push_back(image.palette()[3 * i]);
        EXPECT_EQ(levels, c.expected);
        EXPECT_EQ(pixels(image), (Bytes{0, 1, 2, 3}));
    }
}

// L*a*b* to sRGB: neutral greys by sRGB's tone curve, colours through the
// sRGB matrix under the file's white point (D50 when it names none);
// LittleCMS may differ from the double-precision values by one level.
TEST(TiffSampleDepth, CieLabBecomesSrgb) {
    const struct Case {
        const char* what;
        Page page;
        Bytes expected;
    } cases[] = {
        // L* = 100 * v / 255; a*, b* signed bytes.
        // (150, 20, -30) is L* 58.8, sRGB (156.3, 130.4, 194.6) by the Bradford-adapted matrix; (100, -40, 30) is (0, 107.7, 38.4).
        {"8-bit CIELab", page(5, 3, 8, PHOTOMETRIC_CIELAB, {255, 0, 0, 0, 0, 0, 128, 0, 0, 150, 20, 226, 100, 216, 30}),
         {255, 255, 255, 0, 0, 0, 119, 119, 119, 156, 130, 195, 0, 108, 38}},
        // a*, b* offset by 128.
        {"8-bit ICCLab", page(2, 3, 8, PHOTOMETRIC_ICCLAB, {255, 128, 128, 128, 128, 128}), {255, 255, 255, 119, 119, 119}},
        // L* = 100 * v / 65535; a*, b* signed, 256 to the unit.
        {"16-bit CIELab", page(2, 3, 16, PHOTOMETRIC_CIELAB, native<std::uint16_t>({65535, 0, 0, 32896, 0, 0})),
         {255, 255, 255, 119, 119, 119}},
        // Relative to the D65 the file names: sRGB (160, 151, 84) is L*a*b* (61.87, -6.28, 36.30) under D65,
        // (62.12, -3.61, 36.28) under D50.
        {"16-bit CIELab under D65", page(2, 3, 16, PHOTOMETRIC_CIELAB, native<std::uint16_t>({65535, 0, 0, 40546, 63928, 9293}),
                                         [](TIFF* tif) {
                                             static float d65[] = {0.3127f, 0.3290f};
                                             TIFFSetField(tif, TIFFTAG_WHITEPOINT, d65);
                                         }),
         {255, 255, 255, 160, 151, 84}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RasterImage image = decode(test_support::tiff_file({c.page}));
        ASSERT_EQ(image.mode(), Mode::RGB);
        const Bytes got = pixels(image);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1) << "sample " << i;
    }
}

// libjpeg here decodes 8-bit JPEG only; deeper JPEG samples are refused by name.
TEST(TiffSampleDepth, JpegCompressedSixteenBitSamplesAreRefusedNamingWhy) {
    Bytes file = test_support::tiff_file(
        {page(1, 4, 16, PHOTOMETRIC_SEPARATED, native<std::uint16_t>({1, 2, 3, 4}),
              [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK); })});
    // Mark the strip JPEG-compressed: the Compression entry (tag 259, SHORT, count 1) holds 7.
    const Bytes uncompressed_entry{0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    const auto at = std::search(file.begin(), file.end(), uncompressed_entry.begin(), uncompressed_entry.end());
    ASSERT_NE(at, file.end());
    at[8] = 7;
    try {
        decode(file);
        FAIL() << "decoded";
    } catch (const imaging::Error& e) {
        EXPECT_STREQ(e.what(), "TIFF: cannot decode JPEG-compressed samples of 16 bits: the JPEG library decodes 8-bit samples only");
    }
}

}  // namespace
