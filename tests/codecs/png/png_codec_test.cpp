// What the PNG codec keeps beyond plain pixels (palette transparency and
// depth, DPI, ICC profile, EXIF), the parallel writer on pictures that span
// many strips, and how damaged files fail. Every mode's plain round trip is
// in round_trip_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include <zlib.h>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/codecs/orientation.h"
#include "imaging/codecs/png/png_filter.h"
#include "imaging/codecs/png/png_idat.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

using namespace imaging;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Encoding calls the codec directly, while decode_png goes through ImageFile, so a round trip in
// these tests also covers what opening does, such as turning the picture by its EXIF orientation.
std::vector<std::uint8_t> encode_png(const RasterImage& image, const SaveOptions& options = {}) {
    return png_codec().encode(image, options);
}

SaveOptions with_dpi(const NumberPair& dpi) {
    SaveOptions options;
    options.dpi = dpi;
    return options;
}

// The bytes are taken by value and moved on, so a test can pass a named file and still use its own
// copy afterwards. Errors from opening pass straight through to the test.
RasterImage decode_png(std::vector<std::uint8_t> bytes) { return ImageFile::open_bytes(std::move(bytes)).image(); }

// The indices run through x + 3 * y modulo `entries`, and over 9 x 5 pixels that sum reaches 8 +
// 12 = 20. With up to 21 entries each index is used; with 256 the pixels stay at 20 or below
// although the palette is full. `entries` must be from 1 to 256, since it divides and an index has
// to fit a byte.
RasterImage palette_image(int entries) {
    RasterImage image = test_support::pattern_image(Mode::P, 9, 5);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.mutable_row(y)[x] = std::uint8_t((x + 3 * y) % entries);
    // Red is the index itself, so no two entries share a colour even after 7 * i wraps past 255,
    // and a pixel read through the wrong entry shows up in same_pixels.
    std::vector<std::uint8_t> palette;
    for (int i = 0; i < entries; ++i) palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(7 * i), 200});
    image.set_palette(palette);
    return image;
}

// A smooth picture with fine noise, so that every row filter gets chosen somewhere.
RasterImage photo_like(Mode mode, int width, int height) {
    RasterImage image(mode, width, height);
    // A fixed seed makes the picture the same on each run, so size comparisons against it are
    // repeatable.
    unsigned noise = 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (std::size_t i = 0; i < image.row_bytes(); ++i) {
            // The product wraps modulo 2^32, which unsigned arithmetic allows. The top bits are
            // used because the low bits of such a generator repeat after short periods; `noise >>
            // 29` leaves a value from 0 to 7 on top of the slope.
            noise = noise * 1103515245 + 12345;
            row[i] = std::uint8_t(int(i) / 7 + y * 3 + int(noise >> 29));
        }
    }
    return image;
}

// Random bytes repeated in a tile of 29 x 13 pixels: a drawing whose filtered
// rows look like noise to a byte count and deflate only through matches.
void draw_tiles(const RasterImage& image, int y, std::uint8_t* row) {
    // The tile is measured in bytes because the loop runs over bytes: an RGB tile is 29 * 3 = 87
    // bytes wide, a 16-bit grey one 29 * 2 = 58.
    const std::size_t tile_bytes = 29 * std::size_t(image.bands()) * (image.mode() == Mode::I16 ? 2 : 1);
    for (std::size_t i = 0; i < image.row_bytes(); ++i) {
        // The value depends only on the position within the tile, with no state carried from call
        // to call. Rows 0 and 13 therefore come out identical, which gives deflate its matches.
        // The image is read only for its mode and row length; the output goes to `row`.
        unsigned noise = unsigned(i % tile_bytes) * 2654435761u + unsigned(y % 13) * 40503u;
        noise ^= noise >> 13;
        row[i] = std::uint8_t(noise * 1103515245u >> 24);
    }
}

// Bands of `band_rows` rows unlike each other, so that neighbouring strips
// are deflated differently: noise (stored blocks), a repeating drawing
// (matches, some reaching back into the strip before), a smooth photograph
// (literals and runs) and a flat colour (runs alone).
RasterImage banded_picture(Mode mode, int width, int height, int band_rows) {
    // The photograph is laid over the whole picture first, and the bands then overwrite it, which
    // is why the photograph's case below has nothing to do.
    RasterImage image = photo_like(mode, width, height);
    // This state runs on from one noise band to the next, so a later noise band is not a copy of
    // an earlier one.
    unsigned noise = 7;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        // `band_rows` must not be 0. With 250 and 1200 rows, rows 0 to 249 are noise, 250 to 499
        // the drawing, 500 to 749 the photograph, 750 to 999 flat, and the last 200 noise again.
        switch (y / band_rows % 4) {
        case 0:
            for (std::size_t i = 0; i < image.row_bytes(); ++i) {
                noise = noise * 1103515245 + 12345;
                // The shift leaves nine bits and the cast keeps the lower eight, so the byte can
                // take any value and the row gives deflate nothing to shorten.
                row[i] = std::uint8_t(noise >> 23);
            }
            break;
        case 1: draw_tiles(image, y, row); break;
        case 2: break;  // photo_like's rows
        default: std::memset(row, 90, image.row_bytes());
        }
    }
    return image;
}

// PNG stores its lengths with the highest byte first. There is no bounds check here: callers make
// sure that four bytes follow `at`.
std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// A PNG header and an empty IDAT: enough to reach the size checks.
std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(std::uint8_t(v >> shift));
    // Eight bits a sample, colour type 2 (RGB), then the compression, filter and interlace bytes,
    // all 0. The header is valid apart from its size, so the size is what gets it refused.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    png::append_chunk(png, "IHDR", ihdr);
    png::append_chunk(png, "IDAT", {});
    png::append_chunk(png, "IEND", {});
    return png;
}

// The file's image data inflated by zlib itself, which checks the stream's
// structure and its Adler-32: the filter type and filtered bytes of each row.
// Empty when zlib finds the stream damaged or not of `expected` bytes.
std::vector<std::uint8_t> inflated_image_data(const std::vector<std::uint8_t>& file, std::size_t expected) {
    std::vector<std::uint8_t> stream;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so the step is 12 plus
    // the length, starting behind the 8-byte signature. The loop condition keeps the length and
    // type inside the file before they are read.
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + read32(file, at)) {
        // The zlib stream may be split over several IDAT chunks at any byte, so their data is
        // joined before inflating; a single chunk need not be a stream of its own.
        if (std::string_view(reinterpret_cast<const char*>(file.data() + at + 4), 4) == "IDAT")
            stream.insert(stream.end(), file.begin() + std::ptrdiff_t(at) + 8,
                          file.begin() + std::ptrdiff_t(at + 8 + read32(file, at)));
    }
    // One byte more than expected, so that a stream one byte too long inflates fully and is then
    // caught by the size comparison.
    std::vector<std::uint8_t> data(expected + 1);
    uLongf size = uLongf(data.size());
    if (uncompress(data.data(), &size, stream.data(), uLong(stream.size())) != Z_OK || size != expected) return {};
    data.resize(size);
    return data;
}

// An ICC profile that libpng accepts for a colour image: a header, an empty
// tag table and varied padding (libpng calls a profile that deflates to
// almost nothing "too short").
Bytes minimal_rgb_profile() {
    Bytes profile(256, 0);
    // Padding starts at 132, after the 128-byte header and the 4-byte tag count, which stays 0.
    for (std::size_t i = 132; i < profile.size(); ++i) profile[i] = std::uint8_t(i * i * 31 + i / 3);
    const auto put = [&profile](std::size_t at, std::string_view text) { std::memcpy(&profile[at], text.data(), 4); };
    // The size is a big-endian 32-bit number at offset 0, so a 1 in its third byte means 256, the
    // length of the vector. Changing the length means changing this byte too.
    profile[2] = 1;  // size
    profile[8] = 2;    // version 2.1
    profile[9] = 0x10;
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    // The D50 white point as three signed 16.16 fixed-point numbers: 0xf6d6 / 65536 = 0.9642, then
    // 1.0, then 0xd32d / 65536 = 0.8249.
    const std::uint8_t d50[12] = {0, 0, 0xf6, 0xd6, 0, 1, 0, 0, 0, 0, 0xd3, 0x2d};
    std::memcpy(&profile[68], d50, sizeof d50);
    return profile;
}

}  // namespace

// The form read back depends on the alphas. One fully transparent entry among opaque ones reads as
// its index, whichever way it was given; anything else reads as one alpha for each palette entry.
TEST(PngCodec, PaletteTransparencyComesBackInTheFormItWasGiven) {
    struct Case {
        const char* what;
        InfoValue given;
        InfoValue read;
    };
    const Bytes alphas{255, 0, 128, 255, 255};
    // Five alphas go in for a palette of 16, and the eleven entries without one are opaque, so 16
    // bytes are expected back.
    Bytes alphas_per_entry(16, 255);
    std::memcpy(alphas_per_entry.data(), alphas.data(), alphas.size());
    const Case cases[] = {
        {"one transparent index", std::int64_t{3}, std::int64_t{3}},
        {"per-entry alphas, padded to the palette", alphas, alphas_per_entry},
        {"a single zero among opaque entries reads as its index", Bytes{255, 255, 0, 255}, std::int64_t{2}},
    };
    for (const Case& c : cases) {
        RasterImage image = palette_image(16);
        image.info()["transparency"] = c.given;
        const RasterImage back = decode_png(encode_png(image));
        EXPECT_TRUE(back.same_pixels(image)) << c.what;
        ASSERT_TRUE(back.info().contains("transparency")) << c.what;
        EXPECT_EQ(back.info().at("transparency"), c.read) << c.what;
    }
}

// The depth follows the number of palette entries and not the highest index in use: the 256-entry
// picture has no index above 20 and is still expected at 8 bits. An indexed PNG has only depths 1,
// 2, 4 and 8, so 17 entries jump from 4 to 8.
TEST(PngCodec, PaletteIsWrittenAtTheSmallestDepthThatHoldsIt) {
    for (const auto& [entries, depth] : {std::pair{2, 1}, {3, 2}, {16, 4}, {17, 8}, {256, 8}}) {
        const RasterImage image = palette_image(entries);
        const std::vector<std::uint8_t> file = encode_png(image);
        // Offset 24 is the 8-byte signature, the 4-byte length, the 4-byte type, and the width and
        // height of 4 bytes each.
        EXPECT_EQ(file[24], depth) << entries << " entries";  // IHDR bit depth
        EXPECT_TRUE(decode_png(file).same_pixels(image)) << entries << " entries";
    }
}

TEST(PngCodec, PixelsPastThePaletteGetBlackEntriesSoTheFileStaysValid) {
    RasterImage image = palette_image(2);
    // Index 5 needs six entries, so the two given colours are followed by four black ones. The
    // check below skips 2 * 3 = 6 bytes of given colour and expects 4 * 3 = 12 zeros.
    image.mutable_row(0)[0] = 5;
    const RasterImage back = decode_png(encode_png(image));
    ASSERT_EQ(back.palette_size(), 6);
    EXPECT_EQ(back.const_row(0)[0], 5);
    EXPECT_EQ(std::vector<std::uint8_t>(back.palette().begin() + 6, back.palette().end()), std::vector<std::uint8_t>(12, 0));
}

// PNG stores whole pixels per metre, so a DPI value comes back as the nearest one it can express.
// For 300: 300 / 0.0254 = 11811.02, stored as 11811, read as 11811 * 0.0254 = 299.9994. The value
// 71.9836 is exactly 2834 * 0.0254 and so survives unchanged.
TEST(PngCodec, DpiGoesThroughPixelsPerMetre) {
    struct Case {
        NumberPair given;
        double x, y;
    };
    const Case cases[] = {
        {{300, 150}, 299.9994, 150.0124},  // 11811 and 5906 pixels per metre
        {{72, 72}, 72.009, 72.009},        // 2835
        {{71.9836, 96.5}, 71.9836, 96.4946},  // 2834 and 3799
    };
    for (const Case& c : cases) {
        const RasterImage back = decode_png(encode_png(test_support::pattern_image(Mode::RGB, 3, 2), with_dpi(c.given)));
        ASSERT_TRUE(back.info().contains("dpi"));
        const auto& dpi = std::get<NumberPair>(back.info().at("dpi"));
        // The value is read as a real number and must not be rounded to an integer, or 72.009
        // would pretend to be 72.
        EXPECT_FALSE(dpi.first.is_integer());
        EXPECT_DOUBLE_EQ(dpi.first.as_double(), c.x);
        EXPECT_DOUBLE_EQ(dpi.second.as_double(), c.y);
    }
}

TEST(PngCodec, ResolutionThatPngCannotHoldIsRefused) {
    const RasterImage image = test_support::pattern_image(Mode::L, 3, 2);
    // Zero and negative values have no meaning as a density; 0.01 DPI is 0.39 pixels per metre and
    // rounds to 0; 1e12 DPI exceeds the 32-bit field. The second value is a good 72, so one bad
    // axis is enough for a refusal.
    for (double dpi : {0.0, -72.0, 0.01, 1e12})
        EXPECT_THROW(encode_png(image, with_dpi({dpi, 72})), Error) << dpi;
}

TEST(PngCodec, IccProfileAndExifAreKept) {
    RasterImage image = test_support::pattern_image(Mode::RGBA, 4, 4);
    const Bytes profile = minimal_rgb_profile();
    // The smallest EXIF block the test needs: big-endian mark, 42, the offset 8 of the first
    // directory, and a directory of no entries.
    const Bytes tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    Bytes with_header{'E', 'x', 'i', 'f', 0, 0};
    with_header.insert(with_header.end(), tiff.begin(), tiff.end());

    // eXIf holds the bare TIFF part; the info map's EXIF has the JPEG-style header.
    for (const Bytes& exif : {tiff, with_header}) {
        image.info()["icc_profile"] = profile;
        image.info()["exif"] = exif;
        const std::vector<std::uint8_t> file = encode_png(image);
        // EXIF is stored uncompressed, so a plain byte search can find the TIFF part in the file.
        // The next search looks for the six header bytes alone and must find none.
        EXPECT_NE(std::search(file.begin(), file.end(), tiff.begin(), tiff.end()), file.end());
        EXPECT_EQ(std::search(file.begin(), file.end(), with_header.begin(), with_header.begin() + 6), file.end());
        const RasterImage back = decode_png(file);
        EXPECT_EQ(back.info().at("icc_profile"), InfoValue(profile));
        // Both ways of giving the EXIF read back with the header, so code that reads the info map
        // sees one form.
        EXPECT_EQ(back.info().at("exif"), InfoValue(with_header));
    }
}

TEST(PngCodec, ExifOrientationIsAppliedOnceOnOpening) {
    // Big-endian TIFF, IFD0 with one entry: Orientation (0x0112), SHORT, 6.
    const Bytes rotated{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    const RasterImage image = test_support::pattern_image(Mode::RGB, 3, 2);
    // Our encoder writes orientation 1, so the eXIf chunk goes in by hand, after IHDR.
    std::vector<std::uint8_t> file = encode_png(image);
    std::vector<std::uint8_t> exif_chunk;
    png::append_chunk(exif_chunk, "eXIf", rotated);
    // The signature takes 8 bytes and the IHDR chunk 25 (12 of framing and 13 of data), so offset
    // 33 is the first place where another chunk may stand.
    file.insert(file.begin() + 8 + 25, exif_chunk.begin(), exif_chunk.end());
    const RasterImage back = decode_png(file);
    // Orientation 6 is a quarter turn, so a picture of 3 x 2 opens as 2 x 3.
    EXPECT_EQ(back.width(), 2);
    EXPECT_EQ(back.height(), 3);
    EXPECT_TRUE(back.same_pixels(apply_orientation(image, 6)));
    EXPECT_EQ(exif::orientation(std::get<Bytes>(back.info().at("exif"))), 1) << "saved again, it is not turned twice";

    RasterImage upright = test_support::pattern_image(Mode::RGB, 3, 2);
    // Here the orientation is only in the info map and the pixels already stand as they should.
    // Writing the 6 unchanged would make the next opening turn them.
    upright.info()["exif"] = rotated;
    EXPECT_TRUE(decode_png(encode_png(upright)).same_pixels(upright))
        << "the encoder writes the pixels as they are, so it writes orientation 1";
}

// A one-row 16-bit PNG of `colour_type` whose samples are `samples`, big-endian.
std::vector<std::uint8_t> sixteen_bit_png(int colour_type, std::uint32_t width, const std::vector<std::uint16_t>& samples) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    // The height is fixed at 1, so `samples` must hold exactly `width` pixels' worth of channels:
    // 6 values for two RGB pixels, 4 for two of grey and alpha.
    for (std::uint32_t v : {width, 1u})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(std::uint8_t(v >> shift));
    ihdr.insert(ihdr.end(), {16, std::uint8_t(colour_type), 0, 0, 0});
    png::append_chunk(png, "IHDR", ihdr);
    std::vector<std::uint8_t> row{0};  // filter: none
    for (std::uint16_t v : samples) row.insert(row.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    // compressBound gives room for the worst case; compress then sets `size` to the real length,
    // and the resize drops the unused tail, which would otherwise end up in the IDAT.
    uLongf size = compressBound(uLong(row.size()));
    std::vector<std::uint8_t> packed(size);
    compress(packed.data(), &size, row.data(), uLong(row.size()));
    packed.resize(size);
    png::append_chunk(png, "IDAT", packed);
    png::append_chunk(png, "IEND", {});
    return png;
}

// 16-bit samples reach 8 bits as round(v * 255 / 65535), never as their high
// byte: 255 and 511 are 1 and 2, where the high byte says 0 and 1.
TEST(PngCodec, SixteenBitSamplesNarrowByRounding) {
    // 65535 is 255 * 257, so the rounding amounts to dividing by 257. The samples sit on both
    // sides of a half: 128 gives 0.498 and so 0, 129 gives 0.502 and so 1, 32767 gives 127.498 and
    // 32768 gives 127.502.
    const struct Case {
        const char* what;
        int colour_type;
        std::uint32_t width;
        std::vector<std::uint16_t> samples;
        Mode mode;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"RGB", 2, 2, {128, 129, 255, 511, 32768, 65535}, Mode::RGB, {0, 1, 1, 2, 128, 255}},
        {"RGBA", 6, 1, {255, 511, 32767, 383}, Mode::RGBA, {1, 2, 127, 1}},
        {"grey and alpha", 4, 2, {255, 65535, 65150, 129}, Mode::LA, {1, 255, 254, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RasterImage image = decode_png(sixteen_bit_png(c.colour_type, c.width, c.samples));
        ASSERT_EQ(image.mode(), c.mode);
        EXPECT_EQ(std::vector<std::uint8_t>(image.const_row(0), image.const_row(0) + image.row_bytes()), c.expected);
    }
    // Grey alone keeps all 16 bits, and shows them rounded.
    const RasterImage grey = decode_png(sixteen_bit_png(0, 3, {255, 511, 65150}));
    ASSERT_EQ(grey.mode(), Mode::I16);
    // Each grey sample fills three channels with an opaque alpha: 255 becomes 1, 511 becomes 2,
    // and 65150 / 257 = 253.502 becomes 254.
    EXPECT_EQ(test_support::rgba_bytes(grey), (std::vector<std::uint8_t>{1, 1, 1, 255, 2, 2, 2, 255, 254, 254, 254, 255}));
}

// A hexadecimal "Raw profile type" text as ImageMagick writes it: name, length, digits in lines of 72.
std::string raw_profile(const char* name, const Bytes& bytes) {
    // The length is right-aligned in eight columns, so 32 bytes give six spaces and "32". It
    // counts the bytes, not the hexadecimal digits, of which there are twice as many.
    std::string text = std::string("\n") + name + "\n" + std::string(8 - std::to_string(bytes.size()).size(), ' ') +
                       std::to_string(bytes.size());
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 36 bytes make the 72 digits of a line. The break comes before the first byte as well,
        // which ends the length's line.
        if (i % 36 == 0) text += '\n';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text + "\n";
}

// Builds the data part of a text chunk, without its length, type or CRC. A keyword and a zero byte
// begin all three kinds; any kind other than zTXt and iTXt gets the tEXt layout, where the text
// follows at once.
Bytes text_chunk_data(const char* kind, const std::string& key, const std::string& text) {
    Bytes data(key.begin(), key.end());
    data.push_back(0);
    if (std::string_view(kind) == "zTXt") {
        data.push_back(0);  // deflate
        uLongf size = compressBound(uLong(text.size()));
        Bytes packed(size);
        compress(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
        data.insert(data.end(), packed.begin(), packed.begin() + std::ptrdiff_t(size));
        return data;
    }
    // The four zeros are the compression flag, the compression method, and the ends of the empty
    // language tag and empty translated keyword.
    if (std::string_view(kind) == "iTXt") data.insert(data.end(), {0, 0, 0, 0});  // uncompressed, no language, no translation
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

TEST(PngCodec, ExifInALegacyHexTextProfileIsReadLikeExif) {
    const Bytes tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    Bytes with_header{'E', 'x', 'i', 'f', 0, 0};
    with_header.insert(with_header.end(), tiff.begin(), tiff.end());
    std::string cut_short = raw_profile("exif", with_header);
    // Removes the last newline and four digits, so 30 bytes remain where the text announces 32.
    // Such a profile must be ignored whole: no turn and no EXIF entry.
    cut_short.resize(cut_short.size() - 5);
    const struct Case {
        const char* chunk;
        const char* key;
        std::string text;
        // True when the chunk is to be taken as EXIF, which shows in the picture being turned by
        // the orientation 6 inside. The last case carries a valid profile under another keyword,
        // so the keyword decides and not the text.
        bool turned;
    } cases[] = {
        {"tEXt", "Raw profile type exif", raw_profile("exif", with_header), true},
        {"zTXt", "Raw profile type exif", raw_profile("exif", with_header), true},
        {"iTXt", "Raw profile type exif", raw_profile("exif", with_header), true},
        {"zTXt", "Raw profile type APP1", raw_profile("APP1", with_header), true},
        {"tEXt", "Raw profile type APP1", raw_profile("APP1", tiff), true},
        {"tEXt", "Raw profile type exif", cut_short, false},
        {"tEXt", "Comment", raw_profile("exif", with_header), false},
    };
    const RasterImage image = test_support::pattern_image(Mode::RGB, 3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chunk) + " " + c.key);
        std::vector<std::uint8_t> file = encode_png(image);
        std::vector<std::uint8_t> chunk;
        png::append_chunk(chunk, c.chunk, text_chunk_data(c.chunk, c.key, c.text));
        file.insert(file.begin() + 8 + 25, chunk.begin(), chunk.end());
        const RasterImage opened = decode_png(file);
        if (!c.turned) {
            EXPECT_TRUE(opened.same_pixels(image));
            EXPECT_FALSE(opened.info().contains("exif"));
            continue;
        }
        EXPECT_TRUE(opened.same_pixels(apply_orientation(image, 6)));
        ASSERT_TRUE(opened.info().contains("exif"));
        EXPECT_EQ(exif::orientation(std::get<Bytes>(opened.info().at("exif"))), 1);
        // The second trip starts from pixels already turned and an orientation already set to 1,
        // so it must change neither.
        const RasterImage saved = decode_png(encode_png(opened));
        EXPECT_TRUE(saved.same_pixels(opened)) << "kept on save, and not turned twice";
        // Changing the orientation rewrites a value in place, so the TIFF part must come back at
        // its 26 bytes, neither cut nor padded.
        EXPECT_EQ(exif::without_header(std::get<Bytes>(saved.info().at("exif"))).size(), tiff.size());
    }
}

// An iTXt compressed, as zTXt is, after its flags and empty language tags.
Bytes compressed_itxt_data(const std::string& key, const std::string& text) {
    Bytes data(key.begin(), key.end());
    // The zero that ends the keyword, compression flag 1, method 0 for deflate, and two zeros for
    // the empty language tag and translated keyword.
    data.insert(data.end(), {0, 1, 0, 0, 0});
    uLongf size = compressBound(uLong(text.size()));
    Bytes packed(size);
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
    data.insert(data.end(), packed.begin(), packed.begin() + std::ptrdiff_t(size));
    return data;
}

// The file with one more chunk after IHDR.
std::vector<std::uint8_t> with_chunk(std::vector<std::uint8_t> file, const char* type, const Bytes& data) {
    std::vector<std::uint8_t> chunk;
    png::append_chunk(chunk, type, data);
    file.insert(file.begin() + 8 + 25, chunk.begin(), chunk.end());
    return file;
}

// Walks the chunks by their lengths without checking CRCs. A remainder of fewer than 12 bytes is
// passed over, so this alone does not show that the file ends cleanly.
std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& file) {
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + read32(file, at))
        types.emplace_back(file.begin() + std::ptrdiff_t(at) + 4, file.begin() + std::ptrdiff_t(at) + 8);
    return types;
}

// The chunk written depends on the text and not on the chunk it came from: text that fits Latin-1
// goes to tEXt, or to zTXt when it is long, and anything else to iTXt. The plain iTXt comment
// therefore comes out as tEXt.
TEST(PngCodec, TextChunksAreKeptAsUtf8TextAndWrittenInTheChunkThatHoldsThem) {
    const std::string long_text(5000, 'x');
    const struct Case {
        const char* chunk;
        std::string key, text;
        std::string read;          // the "text:KEY" entry, UTF-8
        const char* written_as;
    } cases[] = {
        {"tEXt", "Title", "caf\xe9", "caf\xc3\xa9", "tEXt"},  // Latin-1
        {"zTXt", "Description", long_text, long_text, "zTXt"},
        {"iTXt", "Author", "\xce\xa9 and \xc3\xa9", "\xce\xa9 and \xc3\xa9", "iTXt"},
        {"iTXt", "Comment", "plain", "plain", "tEXt"},
    };
    const RasterImage image = test_support::pattern_image(Mode::RGB, 3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const RasterImage opened = decode_png(with_chunk(encode_png(image), c.chunk, text_chunk_data(c.chunk, c.key, c.text)));
        ASSERT_TRUE(opened.info().contains("text:" + c.key));
        EXPECT_EQ(std::get<std::string>(opened.info().at("text:" + c.key)), c.read);
        const std::vector<std::uint8_t> saved = encode_png(opened);
        EXPECT_THAT(chunk_types(saved), testing::Contains(c.written_as));
        // Compares what the first and second opening give, so a text converted to UTF-8 twice, or
        // not turned back to Latin-1 on writing, would show here.
        EXPECT_EQ(decode_png(saved).info().at("text:" + c.key), opened.info().at("text:" + c.key));
    }
}

TEST(PngCodec, XmpIsTheAdobeITxtAndComesBackAsItWas) {
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    const RasterImage image = test_support::pattern_image(Mode::RGB, 3, 2);
    for (const bool compressed : {false, true}) {
        const Bytes data = compressed ? compressed_itxt_data("XML:com.adobe.xmp", packet)
                                      : text_chunk_data("iTXt", "XML:com.adobe.xmp", packet);
        const RasterImage opened = decode_png(with_chunk(encode_png(image), "iTXt", data));
        EXPECT_EQ(opened.info().at("xmp"), InfoValue(Bytes(packet.begin(), packet.end()))) << compressed;
        // The packet must have one home: listed as text as well, it would be held twice and could
        // be written twice.
        EXPECT_FALSE(opened.info().contains("text:XML:com.adobe.xmp"));
        const RasterImage saved = decode_png(encode_png(opened));
        EXPECT_EQ(saved.info().at("xmp"), opened.info().at("xmp"));
    }
}

// A compressed chunk that inflates to megabytes is a bomb more often than a
// caption: past the caps, it is left out, and the picture still opens.
TEST(PngCodec, TextAndXmpPastTheirCapsAreLeftOut) {
    const RasterImage image = test_support::pattern_image(Mode::RGB, 3, 2);
    // The caps count inflated bytes and include the limit itself: 1048576 bytes of text are kept
    // and 1048577 are not; for XMP the limit is 4194304. Repeated letters keep the compressed
    // chunks tiny, so their size in the file gives no hint.
    const std::string text_cap(std::size_t{1} << 20, 'a');
    const std::string xmp_cap(std::size_t{4} << 20, 'b');
    struct Case {
        std::string what, key;
        Bytes data;
        bool kept;
    };
    const Case cases[] = {
        {"text at the cap", "text:Comment", text_chunk_data("zTXt", "Comment", text_cap), true},
        {"text past the cap", "text:Comment", text_chunk_data("zTXt", "Comment", text_cap + "a"), false},
        {"XMP at the cap", "xmp", compressed_itxt_data("XML:com.adobe.xmp", xmp_cap), true},
        {"XMP past the cap", "xmp", compressed_itxt_data("XML:com.adobe.xmp", xmp_cap + "b"), false},
    };
    for (const Case& c : cases) {
        // The chunk type is taken from the start of `what`, so a new XMP case must have a name
        // beginning with "XMP", or its data would be sent as a zTXt.
        const RasterImage opened = decode_png(with_chunk(encode_png(image), c.what.starts_with("XMP") ? "iTXt" : "zTXt", c.data));
        EXPECT_TRUE(opened.same_pixels(image)) << c.what;
        EXPECT_EQ(opened.info().contains(c.key), c.kept) << c.what;
    }
    // 20 texts of 1 MB each: 16 MB of them in all are kept.
    std::vector<std::uint8_t> file = encode_png(image);
    // The number in each keyword keeps the info map's keys apart; with one shared key the entries
    // would replace each other and the count below would mean nothing.
    for (int i = 0; i < 20; ++i)
        file = with_chunk(std::move(file), "zTXt", text_chunk_data("zTXt", "Comment " + std::to_string(i), text_cap));
    const RasterImage opened = decode_png(file);
    // Each text passes the cap for a single one, so it is the total that stops them: 16 * 1 MiB
    // fills it, and the other four are left out while the picture still opens.
    EXPECT_EQ(std::count_if(opened.info().begin(), opened.info().end(),
                            [](const auto& entry) { return entry.first.starts_with("text:"); }),
              16);
}

TEST(PngCodec, PicturesOfManyStripsJoinIntoOneStream) {
    struct Case {
        const char* what;
        Mode mode;
        int width, height;
        int band_rows;  // 0: a photograph throughout
    };
    // The sizes and band heights are chosen against the height of the writer's strips, so a change
    // to how strips are cut can leave a case testing something other than its name says.
    const Case cases[] = {
        {"RGB, a few hundred rows a strip", Mode::RGB, 700, 900, 0},
        {"RGBA", Mode::RGBA, 640, 700, 0},
        {"16-bit grey", Mode::I16, 900, 500, 0},
        {"rows longer than a strip: one row each, odd rows start strips", Mode::RGB, 200000, 5, 0},
        {"strips of noise, drawing, photograph and flat colour in turn", Mode::RGB, 700, 1200, 250},
        {"bands that change inside strips", Mode::RGBA, 500, 1300, 90},
        {"one-row strips, each of another kind", Mode::L, 600000, 9, 1},
        {"grey and alpha, bands as high as a strip", Mode::LA, 1000, 800, 262},
    };
    for (const Case& c : cases) {
        // A band height of 0 has to be kept away from banded_picture, which divides by it.
        const RasterImage image = c.band_rows > 0 ? banded_picture(c.mode, c.width, c.height, c.band_rows)
                                                  : photo_like(c.mode, c.width, c.height);
        const std::vector<std::uint8_t> file = encode_png(image);
        EXPECT_LT(file.size(), image.row_bytes() * std::size_t(image.height())) << c.what << ": compressed";
        // Each row carries one filter byte besides its pixels, hence row_bytes + 1. A wrong join
        // between strips, or a wrong Adler-32, makes the helper return an empty vector and its
        // size 0.
        EXPECT_EQ(inflated_image_data(file, (image.row_bytes() + 1) * std::size_t(image.height())).size(),
                  (image.row_bytes() + 1) * std::size_t(image.height()))
            << c.what << ": one whole zlib stream";
        EXPECT_TRUE(decode_png(file).same_pixels(image)) << c.what;
    }
}

// Smooth pictures without noise, large enough for the writer to try its
// ways of deflating on samples: each channel a ramp across, rounded down, so
// that filtered rows repeat a pattern of small steps.
RasterImage smooth_ramps(int width, int height, bool rows_step_unevenly) {
    RasterImage image(Mode::RGBA, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The even ramp is very flat: red rises by 0.013 a pixel, one step in about 77
                // pixels. The uneven one rises by 0.113, one step in about 9. The slopes differ by
                // channel, so the steps do not fall on the same pixels.
                const double across = 40 + 50 * c + x * (rows_step_unevenly ? 0.113 + 0.017 * c : 0.013 + 0.007 * c);
                // 7919 leaves 2 when divided by 13, so the row offset goes 0, 2, 4 and on to 12,
                // then 1, 3 and so forth. The last term adds 5 in every other diagonal stripe, 50
                // pixels wide and shifted by 3 pixels a row.
                const double down = rows_step_unevenly ? y * 0.01 + (y * 7919) % 13 + ((x + 3 * y) / 50 % 2) * 5
                                                       : y * (0.021 + 0.005 * c);
                row[4 * x + c] = std::uint8_t(int(std::floor(across + down)) & 255);
            }
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

TEST(PngCodec, SmoothPicturesAreDeflatedWithMatches) {
    // Rows that step by uneven amounts under a diagonal check: Up rows
    // throughout, which a per-row choice would mix with Sub rows that repeat
    // less. A ramp in both directions: rows of their own filters, with lazy
    // matching; runs alone would come out over 9 % larger.
    struct Case {
        const char* what;
        bool rows_step_unevenly;
        bool up_throughout;
    };
    for (const Case& c : {Case{"rows stepping unevenly", true, true}, Case{"a ramp both ways", false, false}}) {
        const RasterImage image = smooth_ramps(1024, 1100, c.rows_step_unevenly);
        const std::vector<std::uint8_t> file = encode_png(image);
        const std::size_t line = image.row_bytes() + 1;
        const std::vector<std::uint8_t> data = inflated_image_data(file, line * 1100);
        ASSERT_EQ(data.size(), line * 1100) << c.what << ": one whole zlib stream";
        std::size_t up_rows = 0;
        // The first byte of each line is its filter type, and 2 is Up. Row 0 counts too, with
        // zeros taken as the row above it.
        for (std::size_t y = 0; y < 1100; ++y) up_rows += data[y * line] == 2;
        // For the ramp this asks only that some row has another filter, not for a particular mix.
        EXPECT_EQ(up_rows == 1100, c.up_throughout) << c.what << ": " << up_rows << " Up rows";
        uLongf runs = compressBound(uLong(data.size()));
        std::vector<std::uint8_t> packed(runs);
        z_stream z{};
        // The yardstick deflates the file's own filtered rows again, with matches limited to runs
        // of one byte. Since the filters are the same on both sides, the difference in size comes
        // from the deflating alone.
        ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
        // zlib declares its input pointer without const, though deflate only reads through it.
        z.next_in = const_cast<std::uint8_t*>(data.data());
        z.avail_in = uInt(data.size());
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        runs = z.total_out;
        deflateEnd(&z);
        // Runs that are 9 % larger put the file at 1 / 1.09 = 0.92 of their size, which leaves
        // some room below the 0.95 demanded.
        EXPECT_LT(double(file.size()), 0.95 * double(runs)) << c.what << ": the same rows as runs, " << runs << " bytes";
        EXPECT_TRUE(decode_png(file).same_pixels(image)) << c.what;
    }
}

// The result is the total for all the bytes, not an average: 16 bytes of two equally frequent
// values need one bit each, so 16, and 256 different bytes need 8 bits each, so 2048. An empty row
// must give 0 and not a division by zero.
TEST(PngCodec, EntropyOfRowBytesCountsBitsPerByteByFrequency) {
    // Its row filter choice and its test of whether matches pay both rest on this.
    const auto bytes_of = [](std::size_t n, auto value_at) {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(value_at(i));
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        double bits;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"one byte", {7}, 0},
        {"one value throughout", bytes_of(5000, [](std::size_t) { return 3; }), 0},
        {"two values, half each", bytes_of(16, [](std::size_t i) { return i % 2; }), 16},
        {"every value once", bytes_of(256, [](std::size_t i) { return i; }), 2048},
        {"one value in four, counts past a row's usual", bytes_of(40000, [](std::size_t i) { return i % 4 ? 9 : 200; }),
         40000 * (0.25 * 2 + 0.75 * std::log2(4.0 / 3))},
    };
    // The tolerance grows with the expected value; the fixed 1e-9 is for the cases that expect 0,
    // where a relative one would allow no rounding error at all.
    for (const Case& c : cases)
        EXPECT_NEAR(png::entropy_bits(c.bytes.data(), c.bytes.size()), c.bits, 1e-6 * c.bits + 1e-9) << c.what;
}

TEST(PngCodec, DrawingsAreDeflatedWithTheirRepeats) {
    // Filtered, such a drawing is noise byte by byte: coded as literals and
    // runs it would stay near its raw size.
    for (Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA, Mode::I16}) {
        RasterImage image(mode, 600, 400);
        // The tile fits over 20 times across and 30 times down, so nearly all of the picture can
        // be coded as matches. That is what makes a tenth of the raw size reachable.
        for (int y = 0; y < image.height(); ++y) draw_tiles(image, y, image.mutable_row(y));
        const std::vector<std::uint8_t> file = encode_png(image);
        EXPECT_LT(file.size(), image.row_bytes() * std::size_t(image.height()) / 10) << mode_name(mode);
        EXPECT_TRUE(decode_png(file).same_pixels(image)) << mode_name(mode);
    }
}

TEST(PngCodec, PicturesOfOnePixelAcrossOrDownRoundTrip) {
    // Rows shorter than a pixel's filter distance, and sub-byte rows of one sample.
    for (Mode mode : {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::I16})
        for (const auto& [width, height] : {std::pair{1, 1}, {1, 9}, {9, 1}}) {
            // A single column has no pixel to the left for the filters to use, and a single row
            // has none above; 1 x 1 has neither.
            const RasterImage image = test_support::pattern_image(mode, width, height);
            EXPECT_TRUE(decode_png(encode_png(image)).same_pixels(image)) << mode_name(mode) << " " << width << "x" << height;
        }
}

// The limit is on the bytes of a row and not on its pixels: 7, 6 and 4 bytes stay unfiltered,
// while 8 grey pixels and 4 of grey and alpha both make 8 bytes and are filtered.
TEST(PngCodec, RowsOfAFewBytesAreLeftUnfilteredAndWiderOnesAreFiltered) {
    // A vertical ramp, which the "up" filter would turn into ones, in rows
    // just under and at the narrow limit.
    for (const auto& [mode, width, filtered] : {std::tuple{Mode::L, 7, false}, {Mode::RGB, 2, false},
                                                {Mode::RGBA, 1, false}, {Mode::L, 8, true}, {Mode::LA, 4, true}}) {
        RasterImage image(mode, width, 300);
        for (int y = 0; y < image.height(); ++y) std::memset(image.mutable_row(y), y % 256, image.row_bytes());
        const std::vector<std::uint8_t> file = encode_png(image);
        const std::size_t line = image.row_bytes() + 1;
        const std::vector<std::uint8_t> data = inflated_image_data(file, line * 300);
        ASSERT_EQ(data.size(), line * 300) << mode_name(mode) << " " << width;
        bool any_filter = false;
        // Type 0 means no filter. One filtered row is enough to count, since the wide cases need
        // not filter each row.
        for (std::size_t y = 0; y < 300; ++y) any_filter |= data[y * line] != 0;
        EXPECT_EQ(any_filter, filtered) << mode_name(mode) << " " << width;
        EXPECT_TRUE(decode_png(file).same_pixels(image)) << mode_name(mode) << " " << width;
    }
}

TEST(PngCodec, DamagedFilesFailWithTheirCause) {
    const std::vector<std::uint8_t> good = encode_png(photo_like(Mode::RGB, 64, 64));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;  // a part of it
    };
    std::vector<std::uint8_t> bad_crc = good;
    // Byte 20 is the top byte of the height, so 64 turns into 16777280. The message must still
    // name the CRC and not the odd size.
    bad_crc[20] ^= 1;  // inside IHDR's data
    std::vector<std::uint8_t> bad_data = good;
    // The expected message is just the common prefix, so the test does not fix which check finds
    // the damage.
    for (std::size_t i = 60; i < 90; ++i) bad_data[i] = 0xff;
    // Cutting at idat_end - 2 leaves all the compressed data and half of its CRC. This is refused,
    // while a file lacking only IEND is accepted by the next test, so the limit of tolerance lies
    // between the two.
    const std::size_t idat_end = good.size() - 12;  // IEND is the last 12 bytes
    const Case cases[] = {
        {"cut inside the header", {good.begin(), good.begin() + 20}, "PNG: file is truncated at byte 20"},
        {"cut inside the image data", {good.begin(), good.begin() + 100}, "PNG: file is truncated at byte 100"},
        {"cut before the last IDAT's checksum", {good.begin(), good.begin() + std::ptrdiff_t(idat_end - 2)},
         "PNG: file is truncated at byte " + std::to_string(idat_end - 2)},
        {"a header whose CRC does not match", bad_crc, "CRC"},
        {"compressed data overwritten", bad_data, "PNG: "},
    };
    for (const Case& c : cases) {
        // The exception is caught by hand because its text matters as well as its type. An
        // exception of another type is not caught here and fails the test.
        try {
            decode_png(c.bytes);
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.what;
            EXPECT_THAT(error.what(), StartsWith("PNG: ")) << c.what;
        }
    }
}

TEST(PngCodec, MissingEndChunkStillGivesTheWholePicture) {
    const RasterImage image = photo_like(Mode::RGB, 32, 32);
    std::vector<std::uint8_t> file = encode_png(image);
    // IEND has no data and so is 12 bytes: length, type and CRC.
    file.resize(file.size() - 12);
    EXPECT_TRUE(decode_png(file).same_pixels(image));
}

TEST(PngCodec, HugeHeaderIsRefusedBeforeAnyAllocation) {
    try {
        // 100000 x 100000 is 10^10 pixels, ten times the limit. The IDAT is empty, so a decoder
        // that got past the size check would fail with some other message, which the exact
        // comparison below would show.
        decode_png(header_only_png(100000, 100000));
        ADD_FAILURE() << "decoded";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "PNG image of 100000 x 100000 pixels is larger than the 1 gigapixel limit");
    }
    // Past PNG's own limit of 2^31 - 1 a side: libpng's header check.
    EXPECT_THROW(decode_png(header_only_png(0x80000000u, 1)), Error);
}

TEST(PngCodec, OnlyTheDefaultImageIsAFrame) {
    ImageFile file = ImageFile::open_bytes(encode_png(test_support::pattern_image(Mode::L, 4, 4)));
    EXPECT_THROW(file.seek(1), EndOfFrames);
    // A seek that fails must leave the file on the frame it was on.
    EXPECT_EQ(file.frame(), 0);
}

TEST(PngCodec, FileIsMadeOfWellFormedChunks) {
    RasterImage image = palette_image(4);
    image.info()["transparency"] = std::int64_t{1};
    const std::vector<std::uint8_t> file = encode_png(image, with_dpi({96, 96}));
    std::vector<std::string> types;
    std::size_t at = 8;
    // The same walk as in chunk_types, but `at` is kept: it lands exactly on the file's size only
    // if no length is wrong and no bytes trail behind IEND.
    while (at + 12 <= file.size()) {
        types.emplace_back(file.begin() + std::ptrdiff_t(at) + 4, file.begin() + std::ptrdiff_t(at) + 8);
        at += 12 + read32(file, at);
    }
    EXPECT_EQ(at, file.size()) << "the chunks' lengths add up to the file";
    // The list is exact, so a chunk that the encoder newly writes by default fails here. The order
    // matters too: PNG wants pHYs and PLTE before the image data, and tRNS between PLTE and IDAT.
    EXPECT_THAT(types, testing::ElementsAre("IHDR", "pHYs", "PLTE", "tRNS", "IDAT", "IEND"));
}
