// BMP writing of every mode it holds, and reading of hand-built bitmaps for
// what the corpus does not pin down: metadata, RLE escapes, the damaged layouts.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using Bytes = std::vector<std::uint8_t>;

using imaging::append_le16;
using imaging::append_le32;

// A file with a 40-byte header, or a larger one whose fields past the first
// 40 are zero but for the red, green, blue and alpha masks of V3 and later
// headers; `pixels` are the bytes as stored (bottom-up unless height < 0),
// right after the palette unless `pixel_offset` says otherwise.
struct BmpFile {
    int width = 2;
    int height = 2;
    int bits = 8;
    std::uint32_t compression = 0;
    std::int32_t ppm = 0;
    std::vector<std::uint32_t> palette{};  // 0x00RRGGBB
    Bytes pixels{};
    std::uint32_t header_size = 40;
    std::array<std::uint32_t, 4> header_masks{};
    std::optional<std::uint32_t> pixel_offset{};

    Bytes encode() const {
        Bytes out{'B', 'M'};
        const std::uint32_t offset = 14 + header_size + 4 * std::uint32_t(palette.size());
        append_le32(out, offset + std::uint32_t(pixels.size()));
        append_le32(out, 0);
        append_le32(out, pixel_offset.value_or(offset));
        append_le32(out, header_size);
        append_le32(out, std::uint32_t(width));
        append_le32(out, std::uint32_t(height));
        append_le16(out, 1);
        append_le16(out, std::uint32_t(bits));
        append_le32(out, compression);
        append_le32(out, std::uint32_t(pixels.size()));
        append_le32(out, std::uint32_t(ppm));
        append_le32(out, std::uint32_t(ppm));
        append_le32(out, std::uint32_t(palette.size()));
        append_le32(out, 0);
        if (header_size >= 56)
            for (std::uint32_t mask : header_masks) append_le32(out, mask);
        out.resize(14 + header_size, 0);
        for (std::uint32_t c : palette) append_le32(out, c);
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

RasterImage decode(const Bytes& bytes) { return imaging::ImageFile::open_bytes(bytes, "test.bmp").image(); }

Bytes encode(const RasterImage& image, const imaging::SaveOptions& options = {}) {
    return imaging::bmp_codec().encode(image, options);
}

std::string decode_error(const Bytes& bytes) {
    try {
        decode(bytes);
    } catch (const imaging::Error& e) {
        return e.what();
    }
    return "no error";
}

std::vector<std::uint8_t> row(const RasterImage& image, int y) {
    return {image.const_row(y), image.const_row(y) + image.row_bytes()};
}

struct ModeCase {
    Mode mode;
    Mode read_back;
    const char* compression;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << imaging::mode_name(c.mode); }

class BmpRoundTrip : public ::testing::TestWithParam<ModeCase> {};

// Odd widths leave padding at the end of every row.
TEST_P(BmpRoundTrip, ReadsBackTheSamePixelsAndResolution) {
    const ModeCase& c = GetParam();
    const RasterImage image = test_support::pattern_image(c.mode, 7, 5);
    imaging::SaveOptions options;
    options.dpi = imaging::NumberPair{300, 150};
    const RasterImage back = decode(encode(image, options));

    EXPECT_EQ(back.mode(), c.read_back);
    if (c.read_back == c.mode)
        EXPECT_TRUE(back.same_pixels(image));
    else
        EXPECT_EQ(test_support::rgba_bytes(back), test_support::rgba_bytes(image));
    // 300 dpi is stored as 11811 pixels per metre, which reads as 299.9994.
    const auto dpi = std::get<imaging::NumberPair>(back.info().at("dpi"));
    EXPECT_DOUBLE_EQ(dpi.first.as_double(), 299.9994);
    EXPECT_DOUBLE_EQ(dpi.second.as_double(), 150.0124);
    EXPECT_EQ(std::get<std::string>(back.info().at("compression")), c.compression);
}

INSTANTIATE_TEST_SUITE_P(Modes, BmpRoundTrip,
                         ::testing::Values(ModeCase{Mode::One, Mode::One, "none"}, ModeCase{Mode::L, Mode::P, "none"},
                                           ModeCase{Mode::P, Mode::P, "none"}, ModeCase{Mode::RGB, Mode::RGB, "none"},
                                           ModeCase{Mode::RGBA, Mode::RGBA, "bitfields"}),
                         [](const auto& info) { return std::string(imaging::mode_name(info.param.mode)) == "1"
                                                           ? std::string("One")
                                                           : std::string(imaging::mode_name(info.param.mode)); });

TEST(BmpWrite, WithoutDpiTheFileCarriesNone) {
    const RasterImage back = decode(encode(test_support::pattern_image(Mode::RGB, 3, 3)));
    EXPECT_FALSE(back.info().contains("dpi"));
}

TEST(BmpWrite, AnEmbeddedProfileTravelsInAV5Header) {
    RasterImage image = test_support::pattern_image(Mode::RGB, 3, 2);
    const imaging::Bytes profile{'a', 'c', 's', 'p', 1, 2, 3};
    image.info()["icc_profile"] = profile;
    const RasterImage back = decode(encode(image));
    EXPECT_TRUE(back.same_pixels(image));
    EXPECT_EQ(std::get<imaging::Bytes>(back.info().at("icc_profile")), profile);
}

// A picture from an RLE file is written with RLE again: RLE4 while its
// indices fit in 4 bits, else RLE8; pictures without a palette never.
TEST(BmpWrite, RleIsKeptWhileThePictureFitsIt) {
    struct Case {
        const char* what;
        Mode mode;
        int colours;  // palette entries
        const char* asked;
        const char* written;
    };
    const Case cases[] = {
        {"rle8", Mode::P, 256, "rle8", "rle8"},
        {"rle4, 16 colours", Mode::P, 16, "rle4", "rle4"},
        {"rle4 past 16 colours", Mode::P, 40, "rle4", "rle8"},
        {"two levels", Mode::One, 2, "rle4", "rle4"},
        {"grey", Mode::L, 256, "rle8", "rle8"},
        {"no palette", Mode::RGB, 0, "rle8", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Row by row: one long run past the 255 a code holds, stretches with
        // no repeat, pairs, runs of one, and a run ending in a stretch; the
        // odd width makes stretches need padding.
        const auto value = [](int y, unsigned x) {
            switch (y) {
                case 0: return 7u;
                case 1: return x * 5 + x / 3;
                case 2: return x / 2;
                case 3: return unsigned(x % 3 == 0);
                default: return x < 260 ? 1u : x;
            }
        };
        const unsigned colours = c.colours ? unsigned(c.colours) : 256;
        RasterImage image(c.mode, 301, 5);
        for (int y = 0; y < 5; ++y)
            for (std::size_t i = 0; i < image.row_bytes(); ++i) {
                const unsigned v = value(y, unsigned(i / std::size_t(image.bands()))) % colours;
                image.mutable_row(y)[i] = c.mode == Mode::One ? (v % 2 ? 255 : 0) : std::uint8_t(v);
            }
        if (c.mode == Mode::P) {
            std::vector<std::uint8_t> palette;
            for (int i = 0; i < c.colours; ++i) palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(3 * i), 9});
            image.set_palette(palette);
        }
        image.info()["compression"] = std::string(c.asked);
        const Bytes file = encode(image);
        const RasterImage back = decode(file);
        EXPECT_EQ(std::get<std::string>(back.info().at("compression")), c.written);
        EXPECT_EQ(test_support::rgba_bytes(back), test_support::rgba_bytes(image));
        if (std::string_view(c.written) != "none") {
            EXPECT_LT(file.size(), 54 + 1024 + 304 * 5) << "smaller than uncompressed";
        }
    }
}

TEST(BmpRead, ResolutionIsPixelsPerMetreInDotsPerInch) {
    BmpFile file{.bits = 24, .ppm = 2835, .pixels = Bytes(16, 0)};
    const auto dpi = std::get<imaging::NumberPair>(decode(file.encode()).info().at("dpi"));
    EXPECT_DOUBLE_EQ(dpi.first.as_double(), 72.009);
    file.ppm = 0;
    EXPECT_FALSE(decode(file.encode()).info().contains("dpi"));
}

// A file, the mode it opens in and its first row (and for "P" the palette's length).
struct ReadCase {
    const char* what;
    BmpFile file;
    Mode mode;
    Bytes row;
    int palette_entries = 0;
};

void expect_first_rows(std::span<const ReadCase> cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const RasterImage image = decode(c.file.encode());
        ASSERT_EQ(image.mode(), c.mode);
        EXPECT_EQ(row(image, 0), c.row);
        EXPECT_EQ(image.palette_size(), c.palette_entries);
    }
}

// The fourth byte of a 32-bit pixel is alpha only where the header declares
// an alpha mask, and then only the mask's bits, widened; else it is padding.
TEST(BmpRead, ThirtyTwoBitAlphaOnlyWhereAMaskDeclaresIt) {
    constexpr std::uint32_t kBitfields = 3, kAlphaBitfields = 6;
    const Bytes pixels{1, 2, 3, 0x80, 4, 5, 6, 0x7F};
    const std::array<std::uint32_t, 4> byte_masks{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const ReadCase cases[] = {
        {"40-byte header: padding, however filled", {.width = 2, .height = 1, .bits = 32, .pixels = pixels},
         Mode::RGB, {3, 2, 1, 6, 5, 4}},
        {"bit fields without alpha",
         {.width = 2, .height = 1, .bits = 32, .compression = kBitfields, .palette = {0xFF0000, 0xFF00, 0xFF}, .pixels = pixels},
         Mode::RGB, {3, 2, 1, 6, 5, 4}},
        {"alpha bit fields",
         {.width = 2, .height = 1, .bits = 32, .compression = kAlphaBitfields,
          .palette = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = pixels},
         Mode::RGBA, {3, 2, 1, 0x80, 6, 5, 4, 0x7F}},
        {"V5 header without an alpha mask",
         {.width = 2, .height = 1, .bits = 32, .pixels = pixels, .header_size = 124, .header_masks = {0xFF0000, 0xFF00, 0xFF, 0}},
         Mode::RGB, {3, 2, 1, 6, 5, 4}},
        {"V4 header's alpha mask, uncompressed",
         {.width = 2, .height = 1, .bits = 32, .pixels = pixels, .header_size = 108, .header_masks = byte_masks},
         Mode::RGBA, {3, 2, 1, 0x80, 6, 5, 4, 0x7F}},
        {"V5 header's alpha mask of one bit",
         {.width = 2, .height = 1, .bits = 32, .pixels = pixels, .header_size = 124,
          .header_masks = {0xFF0000, 0xFF00, 0xFF, 0x80000000}},
         Mode::RGBA, {3, 2, 1, 255, 6, 5, 4, 0}},
        {"V5 header's alpha mask of one bit, with bit fields",
         {.width = 2, .height = 1, .bits = 32, .compression = kBitfields, .pixels = pixels, .header_size = 124,
          .header_masks = {0xFF0000, 0xFF00, 0xFF, 0x80000000}},
         Mode::RGBA, {3, 2, 1, 255, 6, 5, 4, 0}},
    };
    expect_first_rows(cases);
}

// Slightly damaged files whose picture is still plain: a header size no
// writer uses is read as the largest known header it covers; a pixel offset
// written without the palette, while the file holds the pixels after it.
TEST(BmpRead, SlightlyDamagedPlainFilesDecode) {
    const std::vector<std::uint32_t> palette{0x102030, 0x405060, 0x708090};
    const Bytes indices{2, 1, 0, 0};
    const ReadCase cases[] = {
        {"header of 100 bytes", {.width = 1, .height = 1, .bits = 24, .pixels = {1, 2, 3, 0}, .header_size = 100},
         Mode::RGB, {3, 2, 1}},
        {"header of 200 bytes with a V5 alpha mask",
         {.width = 1, .height = 1, .bits = 32, .pixels = {1, 2, 3, 4}, .header_size = 200,
          .header_masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
         Mode::RGBA, {3, 2, 1, 4}},
        {"pixel offset at the palette's start",
         {.width = 2, .height = 1, .bits = 8, .palette = palette, .pixels = indices, .pixel_offset = 54},
         Mode::P, {2, 1}, 3},
        {"pixel offset inside the palette",
         {.width = 2, .height = 1, .bits = 8, .palette = palette, .pixels = indices, .pixel_offset = 54 + 4},
         Mode::P, {2, 1}, 3},
    };
    expect_first_rows(cases);
}

TEST(BmpRead, TwoColourBlackAndWhitePaletteIsModeOne) {
    // Either order of the two entries; the row is 1 bit per pixel, padded to 32 bits.
    BmpFile file{.width = 3, .height = 1, .bits = 1, .palette = {0xFFFFFF, 0x000000}, .pixels = {0b01000000, 0, 0, 0}};
    const RasterImage image = decode(file.encode());
    ASSERT_EQ(image.mode(), Mode::One);
    EXPECT_EQ(row(image, 0), (Bytes{255, 0, 255}));

    file.palette = {0xFF0000, 0xFFFFFF};
    EXPECT_EQ(decode(file.encode()).mode(), Mode::P);
}

// RLE8: a run, an absolute stretch, a delta, end of line and end of bitmap.
// Pixels the escapes skip are left at index 0.
TEST(BmpRead, Rle8EscapesLeaveSkippedPixelsAtIndexZero) {
    BmpFile file{.width = 4, .height = 3, .bits = 8, .compression = 1,
                 .palette = {0x000000, 0x111111, 0x222222, 0x333333},
                 .pixels = {
                     2, 1,              // bottom row: two of index 1
                     0, 3, 2, 3, 1, 0,  // absolute: 2, 3, 1 (padded to 16 bits): the row is full
                     0, 0,              // end of line
                     0, 2, 1, 1,        // delta: right 1, down 1 (to the top row, x = 1)
                     1, 3,              // one of index 3
                     0, 1,              // end of bitmap: the rest stays undefined
                 }};
    const RasterImage image = decode(file.encode());
    ASSERT_EQ(image.mode(), Mode::P);
    EXPECT_EQ(row(image, 2), (Bytes{1, 1, 2, 3}));
    EXPECT_EQ(row(image, 1), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(row(image, 0), (Bytes{0, 3, 0, 0}));
    EXPECT_EQ(std::get<std::string>(image.info().at("compression")), "rle8");
}

TEST(BmpRead, Rle4RunsAlternateNibblesAndClipAtTheRightEdge) {
    BmpFile file{.width = 5, .height = 1, .bits = 4, .compression = 2,
                 .palette = {0x000000, 0x111111, 0x222222},
                 .pixels = {7, 0x12, 0, 1}};  // seven pixels 1 2 1 2 ... into a row of five
    const RasterImage image = decode(file.encode());
    EXPECT_EQ(row(image, 0), (Bytes{1, 2, 1, 2, 1}));
}

// Every width of bit field from 1 to 16 bits, in 16- and 32-bit pixels, is
// widened to round(v * 255 / (2^n - 1)). Red sits at the top of the pixel;
// where a second field fits, alpha takes the same value at the bottom.
TEST(BmpRead, BitFieldsOfEveryWidthWidenByRounding) {
    // Per width n: the 8-bit value of 1, 2^(n-1) - 1, 2^n - 2 and 2^n - 1.
    const std::array<std::array<int, 4>, 17> expected{{
        {},
        {255, 0, 0, 255},   {85, 85, 170, 255},  {36, 109, 219, 255}, {17, 119, 238, 255},
        {8, 123, 247, 255}, {4, 125, 251, 255},  {2, 126, 253, 255},  {1, 127, 254, 255},
        {0, 127, 255, 255}, {0, 127, 255, 255},  {0, 127, 255, 255},  {0, 127, 255, 255},
        {0, 127, 255, 255}, {0, 127, 255, 255},  {0, 127, 255, 255},  {0, 127, 255, 255},
    }};
    for (const int pixel_bits : {16, 32}) {
        for (int n = 1; n <= 16 && n <= pixel_bits; ++n) {
            SCOPED_TRACE(std::to_string(n) + "-bit field in a " + std::to_string(pixel_bits) + "-bit pixel");
            const std::uint32_t max = (1u << n) - 1;
            const int red_shift = pixel_bits - n;
            const bool alpha = 2 * n <= pixel_bits;
            const std::uint32_t values[] = {1, (1u << (n - 1)) - 1, max - 1, max};
            BmpFile file{.width = 4, .height = 1, .bits = pixel_bits, .compression = alpha ? 6u : 3u,
                         .palette = {max << red_shift, 0, 0}};
            if (alpha) file.palette.push_back(max);
            for (const std::uint32_t v : values) {
                const std::uint32_t pixel = v << red_shift | (alpha ? v : 0);
                for (int byte = 0; byte < pixel_bits / 8; ++byte) file.pixels.push_back(std::uint8_t(pixel >> 8 * byte));
            }
            const RasterImage image = decode(file.encode());
            ASSERT_EQ(image.mode(), alpha ? Mode::RGBA : Mode::RGB);
            const int bands = image.bands();
            for (int x = 0; x < 4; ++x) {
                const int want = expected[std::size_t(n)][std::size_t(x)];
                EXPECT_EQ(image.const_row(0)[x * bands], want) << "red of pixel " << x;
                if (alpha) {
                    EXPECT_EQ(image.const_row(0)[x * bands + 3], want) << "alpha of pixel " << x;
                }
            }
        }
    }
}

// A header may claim more palette entries than the file stores before its
// pixels: the entries that are there make the palette.
TEST(BmpRead, PaletteClaimedLongerThanItsRoomKeepsTheEntriesThatFit) {
    BmpFile file{.width = 2, .height = 1, .bits = 8, .palette = {0x102030, 0x405060}, .pixels = {1, 0, 0, 0}};
    Bytes bytes = file.encode();
    bytes[46] = 200;  // colours used
    const RasterImage image = decode(bytes);
    ASSERT_EQ(image.mode(), Mode::P);
    EXPECT_EQ(image.palette(), (Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    EXPECT_EQ(row(image, 0), (Bytes{1, 0}));

    bytes[46] = 0x01;
    bytes[47] = 0x01;  // 257: more than any palette
    EXPECT_EQ(decode_error(bytes), "BMP: palette of 257 colours is more than any bitmap can use");
}

TEST(BmpRead, DamagedFilesFailWithTheirCause) {
    const struct {
        const char* name;
        BmpFile file;
        std::size_t keep;  // bytes of the file kept; 0 keeps all
        const char* message;
    } cases[] = {
        {"pixels cut short", {.width = 4, .height = 4, .bits = 24, .pixels = Bytes(48, 0)}, 54 + 20,
         "BMP: file is truncated at byte 74"},
        {"RLE without an end", {.bits = 8, .compression = 1, .palette = {0}, .pixels = {0, 5, 1, 1}}, 0,
         "BMP: file is truncated at byte 62"},
        {"unknown depth", {.bits = 7, .pixels = Bytes(8, 0)}, 0, "BMP: unsupported bit depth 7"},
        {"RLE8 at 4 bits", {.bits = 4, .compression = 1, .palette = {0}, .pixels = {0, 1}}, 0,
         "BMP: compression 1 does not go with a bit depth of 4"},
        {"huge claim", {.width = 20000, .height = 20000, .bits = 24, .pixels = Bytes(8, 0)}, 0,
         "BMP: file is truncated at byte 62"},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.file.encode();
        if (c.keep) bytes.resize(c.keep);
        EXPECT_EQ(decode_error(bytes), c.message) << c.name;
    }
}

TEST(BmpRead, PixelOffsetPastTheEndFails) {
    Bytes bytes = BmpFile{.bits = 24, .pixels = Bytes(16, 0)}.encode();
    bytes[10] = 0xFF;
    bytes[11] = 0x7F;
    EXPECT_EQ(decode_error(bytes), "BMP: pixel data offset 32767 is past the end of the file");
}

TEST(BmpRead, OnlyOneFrame) {
    imaging::ImageFile file = imaging::ImageFile::open_bytes(encode(test_support::pattern_image(Mode::RGB, 2, 2)));
    EXPECT_THROW(file.seek(1), imaging::EndOfFrames);
}

// Any header size from the smallest on is a BMP's, so that a damaged one is
// named as a BMP's fault.
TEST(BmpSniff, NeedsTheSignatureAndAHeaderSize) {
    Bytes bytes = encode(test_support::pattern_image(Mode::RGB, 2, 2));
    EXPECT_TRUE(imaging::bmp_codec().sniff(bytes));
    bytes[14] = 200;
    EXPECT_TRUE(imaging::bmp_codec().sniff(bytes));
    bytes[14] = 11;
    EXPECT_FALSE(imaging::bmp_codec().sniff(bytes));
    EXPECT_FALSE(imaging::bmp_codec().sniff(Bytes{'B', 'M'}));
    EXPECT_EQ(decode_error(BmpFile{.bits = 24, .pixels = Bytes(16, 0), .header_size = 13}.encode()),
              "BMP: unsupported bitmap header size 13");
}

}  // namespace
