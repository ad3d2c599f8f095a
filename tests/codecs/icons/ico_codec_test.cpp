// ICO reading from hand-built files (every bitmap depth, the AND mask rules,
// the damaged layouts) and writing of icon sets.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/ops/convert.h"
#include "codecs/codec_checks.h"
#include "codecs/icons/ico_icns_test_support.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

using imaging::append_le16;
using imaging::append_le32;

// A bitmap entry as icon files store it: rows given top-down and unpadded,
// written bottom-up padded to 32 bits, the AND mask after the colour rows.
// A profile makes the header a V5 one that embeds it between the two.
struct Bitmap {
    int width;
    int height;
    int bits;
    std::vector<Pixel> palette;  // B, G, R, 0
    std::vector<Bytes> rows;
    std::vector<Bytes> mask_rows;  // 1 = transparent
    Bytes profile{};

    Bytes encode() const {
        constexpr std::uint32_t kV5 = 124;
        const std::uint32_t header_size = profile.empty() ? 40 : kV5;
        Bytes out;
        append_le32(out, header_size);
        append_le32(out, std::uint32_t(width));
        append_le32(out, std::uint32_t(height * 2));
        append_le16(out, 1);
        append_le16(out, std::uint32_t(bits));
        for (int i = 0; i < 4; ++i) append_le32(out, 0);  // uncompressed; sizes and resolution not needed
        append_le32(out, std::uint32_t(palette.size()));  // colours used: the table may be short
        append_le32(out, 0);
        out.resize(header_size, 0);
        for (const Pixel& quad : palette) out.insert(out.end(), quad.begin(), quad.end());
        const auto put_rows = [&](const std::vector<Bytes>& source) {
            for (auto row = source.rbegin(); row != source.rend(); ++row) {
                out.insert(out.end(), row->begin(), row->end());
                out.resize(out.size() + (4 - row->size() % 4) % 4, 0);
            }
        };
        put_rows(rows);
        if (!profile.empty()) {
            const auto put_at = [&](std::size_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> 8 * i);
            };
            put_at(56, 0x4D424544);  // 'MBED'
            put_at(112, std::uint32_t(out.size()));
            put_at(116, std::uint32_t(profile.size()));
            out.insert(out.end(), profile.begin(), profile.end());
        }
        put_rows(mask_rows);
        return out;
    }
};

// A file whose directory lists `entries` in order; directory sides are 0 (256).
Bytes ico_file(const std::vector<Bytes>& entries) {
    Bytes out;
    append_le16(out, 0);
    append_le16(out, 1);
    append_le16(out, std::uint32_t(entries.size()));
    std::size_t offset = 6 + 16 * entries.size();
    for (const Bytes& entry : entries) {
        out.insert(out.end(), {0, 0, 0, 0});
        append_le16(out, 1);
        append_le16(out, 32);
        append_le32(out, std::uint32_t(entry.size()));
        append_le32(out, std::uint32_t(offset));
        offset += entry.size();
    }
    for (const Bytes& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

std::vector<Pixel> pixels_of(const imaging::RasterImage& image) {
    std::vector<Pixel> out;
    const Bytes rgba = test_support::rgba_bytes(image);
    for (std::size_t i = 0; i < rgba.size(); i += 4) out.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
    return out;
}

const Pixel RED{255, 0, 0, 255}, BLUE{0, 0, 255, 255}, GREEN{0, 255, 0, 255}, CLEAR_RED{255, 0, 0, 0};
const std::vector<Pixel> PALETTE{{0, 0, 255, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}};  // red, blue, green as BGR0
// Top-right pixel transparent; rows are top-down, so a flipped decode shows.
const std::vector<Bytes> MASK_TOP_RIGHT{{0x40}, {0x00}};

struct DepthCase {
    const char* name;
    Bitmap bitmap;
    std::vector<Pixel> expected;  // 2 x 2, top row first
};

class IcoDepths : public testing::TestWithParam<DepthCase> {};

TEST_P(IcoDepths, DecodesColoursOrientationAndTransparency) {
    const DepthCase& c = GetParam();
    const imaging::ImageFile file = imaging::ImageFile::open_bytes(ico_file({c.bitmap.encode()}));
    EXPECT_EQ(file.image().mode(), imaging::Mode::RGBA);
    EXPECT_EQ(file.image().width(), 2) << "the bitmap's own size wins over the directory's 0 (256)";
    EXPECT_EQ(file.image().height(), 2);
    EXPECT_EQ(pixels_of(file.image()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, IcoDepths,
    testing::Values(
        DepthCase{"bits1", {2, 2, 1, {PALETTE[0], PALETTE[1]}, {{0x40}, {0x80}}, MASK_TOP_RIGHT},
                  {RED, {0, 0, 255, 0}, BLUE, RED}},
        DepthCase{"bits4", {2, 2, 4, PALETTE, {{0x12}, {0x00}}, MASK_TOP_RIGHT}, {BLUE, {0, 255, 0, 0}, RED, RED}},
        DepthCase{"bits8", {2, 2, 8, PALETTE, {{2, 1}, {1, 0}}, MASK_TOP_RIGHT}, {GREEN, {0, 0, 255, 0}, BLUE, RED}},
        DepthCase{"bits24", {2, 2, 24, {}, {{0, 0, 255, 255, 0, 0}, {0, 255, 0, 0, 0, 255}}, MASK_TOP_RIGHT},
                  {RED, {0, 0, 255, 0}, GREEN, RED}},
        // Alpha present: the mask (which would clear the top-right pixel) is ignored.
        DepthCase{"bits32_alpha",
                  {2, 2, 32, {}, {{0, 0, 255, 128, 255, 0, 0, 255}, {0, 0, 0, 0, 0, 255, 0, 7}}, MASK_TOP_RIGHT},
                  {{255, 0, 0, 128}, BLUE, {0, 0, 0, 0}, {0, 255, 0, 7}}},
        // No alpha at all: an old-style 32-bit icon, the mask decides.
        DepthCase{"bits32_no_alpha",
                  {2, 2, 32, {}, {{0, 0, 255, 0, 0, 0, 255, 0}, {0, 0, 255, 0, 0, 0, 255, 0}}, MASK_TOP_RIGHT},
                  {RED, CLEAR_RED, RED, RED}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcoRead, EntriesAreFramesInDirectoryOrderThenEndOfFrames) {
    const Bitmap small{1, 1, 24, {}, {{0, 0, 255}}, {{0}}};
    const Bitmap wide{3, 1, 24, {}, {{0, 0, 0, 0, 0, 0, 0, 0, 0}}, {{0}}};
    imaging::ImageFile file = imaging::ImageFile::open_bytes(ico_file({small.encode(), wide.encode()}));
    file.seek(1);
    EXPECT_EQ(file.image().width(), 3);
    EXPECT_EQ(file.image().format(), "ICO");
    EXPECT_THROW(file.seek(2), imaging::EndOfFrames);
    EXPECT_EQ(file.frame(), 1);
}

// Directory lines that point at one payload share one decode: a file of
// thousands of such lines opens as fast as a file of one.
TEST(IcoRead, EntriesOverOnePayloadShareItsDecode) {
    const Bitmap small{1, 1, 24, {}, {{0, 0, 255}}, {{0}}};
    const Bitmap wide{3, 1, 24, {}, {{0, 255, 0, 0, 255, 0, 0, 255, 0}}, {{0}}};
    Bytes bytes = ico_file({small.encode(), small.encode(), wide.encode()});
    std::copy_n(bytes.begin() + 6 + 12, 4, bytes.begin() + 6 + 16 + 12);  // line 1 takes line 0's offset
    imaging::ImageFile file = imaging::ImageFile::open_bytes(bytes);
    const imaging::RasterImage first = file.image();
    file.seek(1);
    EXPECT_EQ(file.image().buffer_identity(), first.buffer_identity());
    file.seek(2);
    EXPECT_EQ(file.image().width(), 3);
    EXPECT_EQ(pixels_of(file.image()), std::vector<Pixel>(3, Pixel{0, 255, 0, 255}));
    file.seek(0);
    EXPECT_NE(file.image().buffer_identity(), first.buffer_identity());
    EXPECT_EQ(pixels_of(file.image()), pixels_of(first));
}

const Bitmap RED_2X2{2, 2, 24, {}, {{0, 0, 255, 0, 0, 255}, {0, 0, 255, 0, 0, 255}}, MASK_TOP_RIGHT};

Bytes valid_file() { return ico_file({RED_2X2.encode()}); }

using icon_test::DamageCase;
using icon_test::patched;

Bytes cut(Bytes bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

Bitmap with_profile(Bitmap bitmap, Bytes profile, std::vector<Bytes> mask_rows) {
    bitmap.profile = std::move(profile);
    bitmap.mask_rows = std::move(mask_rows);
    return bitmap;
}

// The AND mask is read only from the entry's own bytes after its pixels and
// any profile its header points to; with no room for it there, the entry has
// none. A directory size too small for the bitmap is read past while the file
// holds the bytes. The entry is at offset 22, its size field at 14; its colour
// rows end at 56 bytes and its mask at 64.
TEST(IcoRead, TheAndMaskComesOnlyFromTheEntrysOwnBytes) {
    const std::vector<Pixel> masked{RED, CLEAR_RED, RED, RED};
    const std::vector<Pixel> opaque(4, RED);
    const Bytes all_set(8, 0xFF);  // as a mask, every pixel transparent
    const struct {
        const char* what;
        Bytes file;
        std::vector<Pixel> expected;
    } cases[] = {
        {"mask after the pixels", valid_file(), masked},
        {"the file ends before the mask", patched(cut(valid_file(), 4), 14, {60, 0, 0, 0}), opaque},
        {"the directory size leaves the mask out", patched(valid_file(), 14, {60, 0, 0, 0}), masked},
        {"the directory size leaves pixels out", patched(valid_file(), 14, {50, 0, 0, 0}), masked},
        {"a profile where the mask would be", ico_file({with_profile(RED_2X2, all_set, {}).encode()}), opaque},
        {"a mask after the profile", ico_file({with_profile(RED_2X2, all_set, MASK_TOP_RIGHT).encode()}), masked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pixels_of(imaging::ImageFile::open_bytes(c.file).image()), c.expected);
    }
}

Bytes padded_to(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

class IcoDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(IcoDamage, FailsWithAnIcoErrorNotACrash) {
    const DamageCase& c = GetParam();
    codec_test::expect_open_fails(c.bytes, "ICO: ", c.message_part);
}

// Entry at offset 22 (one directory entry); its size field at 14, its bitmap header there.
INSTANTIATE_TEST_SUITE_P(
    Files, IcoDamage,
    testing::Values(
        DamageCase{"huge_count", patched(padded_to(valid_file(), 100), 4, {0xFF, 0xFF}),
                   "directory of 65535 entries"},
        DamageCase{"entry_past_end", cut(valid_file(), 1), "past the end of the file"},
        DamageCase{"offset_past_end", patched(valid_file(), 18, {0xFF, 0xFF, 0, 0}), "past the end of the file"},
        DamageCase{"bitmap_cut_short", patched(cut(valid_file(), 14), 14, {50, 0, 0, 0}), "its bitmap needs"},
        DamageCase{"sixteen_bits", patched(valid_file(), 22 + 14, {16}), "16 bits per pixel"},
        DamageCase{"compressed_bitmap", patched(valid_file(), 22 + 16, {1}), "compressed bitmap"},
        DamageCase{"zero_width", patched(valid_file(), 22 + 4, {0}), "not a valid size"},
        DamageCase{"huge_bitmap", patched(valid_file(), 22 + 4, {0xFF, 0xFF, 0xFF, 0x7F}), "limit"},
        DamageCase{"short_palette_header", patched(valid_file(), 22, {12}), "bitmap header of 12 bytes"},
        DamageCase{"bad_png", patched(valid_file(), 22, {0x89, 'P', 'N', 'G', 13, 10, 26, 10}),
                   "frame 0 holds damaged PNG data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcoSniff, NeedsTheIconSignatureEntriesAndAPlausibleOffset) {
    const auto& sniff = imaging::ico_codec().sniff;
    EXPECT_TRUE(sniff(valid_file()));
    EXPECT_FALSE(sniff(patched(valid_file(), 4, {0, 0}))) << "no entries";
    EXPECT_FALSE(sniff(patched(valid_file(), 2, {2}))) << "a cursor";
    EXPECT_FALSE(sniff(patched(valid_file(), 18, {4, 0, 0, 0}))) << "data inside the directory: not an icon";
}

struct WriteCase {
    int width;
    int height;
    std::vector<int> sides;
};

class IcoWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IcoWrite, WritesTheIconSetAndReadsItBack) {
    const WriteCase& c = GetParam();
    const imaging::RasterImage source = test_support::pattern_image(imaging::Mode::RGBA, c.width, c.height);
    const Bytes file_bytes = imaging::ico_codec().encode(source, {});
    ASSERT_EQ(file_bytes[4], c.sides.size());
    imaging::ImageFile file = imaging::ImageFile::open_bytes(file_bytes);
    for (std::size_t i = 0; i < c.sides.size(); ++i) {
        SCOPED_TRACE("side " + std::to_string(c.sides[i]));
        if (i) file.seek(int(i));
        const std::size_t entry = 6 + 16 * i;
        const std::size_t offset = file_bytes[entry + 12] | file_bytes[entry + 13] << 8 | file_bytes[entry + 14] << 16;
        EXPECT_EQ(file_bytes[entry], c.sides[i] % 256);
        if (c.sides[i] == 256)
            EXPECT_EQ(file_bytes[offset + 1], 'P') << "the 256 entry is PNG";
        else
            EXPECT_EQ(file_bytes[offset + 14], 32) << "smaller entries are 32-bit bitmaps";
        EXPECT_TRUE(file.image().same_pixels(icon_test::expected_icon(source, c.sides[i])));
    }
    EXPECT_THROW(file.seek(int(c.sides.size())), imaging::EndOfFrames);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IcoWrite,
                         testing::Values(WriteCase{1024, 1024, {16, 24, 32, 48, 64, 128, 256}},
                                         WriteCase{256, 256, {16, 24, 32, 48, 64, 128, 256}},
                                         WriteCase{100, 60, {16, 24, 32, 48, 64, 100}},
                                         WriteCase{30, 400, {16, 24, 32, 48, 64, 128, 256}},
                                         WriteCase{10, 7, {10}}));

TEST(IcoWrite, NonSquarePictureIsCentredOnTransparency) {
    imaging::RasterImage source(imaging::Mode::RGB, 40, 20);
    const imaging::RasterImage icon = imaging::ImageFile::open_bytes(imaging::ico_codec().encode(source, {})).image();
    ASSERT_EQ(icon.width(), 16);
    EXPECT_EQ(icon.const_row(0)[3], 0) << "the band above the picture is transparent";
    EXPECT_EQ(icon.const_row(8)[4 * 8 + 3], 255) << "the picture itself is opaque";
}

TEST(IcoWrite, AcceptsAnyModeAsRgba) {
    for (imaging::Mode mode : {imaging::Mode::L, imaging::Mode::P, imaging::Mode::LA, imaging::Mode::I16}) {
        const imaging::RasterImage source = test_support::pattern_image(mode, 16, 16);
        const imaging::RasterImage back = imaging::ImageFile::open_bytes(imaging::ico_codec().encode(source, {})).image();
        EXPECT_TRUE(back.same_pixels(imaging::convert(source, imaging::Mode::RGBA))) << imaging::mode_name(mode);
    }
}

}  // namespace
