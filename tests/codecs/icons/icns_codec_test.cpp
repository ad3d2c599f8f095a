// ICNS reading from hand-built files (run-length channels with masks, ARGB,
// classic icons, PNG and JPEG 2000 entries, damaged layouts) and writing of
// icon sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/codec_checks.h"
#include "codecs/icons/ico_icns_test_support.h"
#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/icons/icns_rle.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using imaging::append_be32;

// One entry of an icon family, without its header. The code must be four characters, blanks
// included as in "TOC ", because the length field follows it directly.
struct Chunk {
    std::string code;
    Bytes data;
};

// Serialises the entries in the order given, so a test also chooses frame order and whether a mask
// stands before or after its picture. No length or code is checked here, which lets the damage
// cases build entries with bad contents.
Bytes icns_file(const std::vector<Chunk>& chunks) {
    Bytes body;
    for (const Chunk& chunk : chunks) {
        body.insert(body.end(), chunk.code.begin(), chunk.code.end());
        // Lengths are big-endian and count the 8 header bytes: an entry of 256 mask bytes claims
        // 264. The family length below follows the same rule, so a file without entries claims 8.
        append_be32(body, chunk.data.size() + 8);
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    append_be32(out, body.size() + 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Packs one channel on its own. Callers join the packed channels in stored order with concat().
Bytes pack(const Bytes& plane) {
    Bytes out;
    imaging::icns::pack_plane(plane, out);
    return out;
}

// A plane of side x side whose bytes are f(x, y).
template <typename F>
Bytes plane(int side, F f) {
    // Row by row from the top, the order in which the channels are stored. Values are cut to 8
    // bits, so a ramp may wrap: RED_OF at x = 16 gives 256, stored as 0.
    Bytes out;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) out.push_back(std::uint8_t(f(x, y)));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Reads four bytes per pixel, so the image must be RGBA; neither the mode nor the coordinates are
// checked.
std::array<std::uint8_t, 4> pixel(const imaging::RasterImage& image, int x, int y) {
    const std::uint8_t* p = image.const_row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Channel ramps that differ in direction, so swapped channels or swapped axes change the pixels.
// On a side of 16 none of them wraps: red and alpha both end at 240, blue at 240 too.
const auto RED_OF = [](int x, int) { return x * 16; };
const auto BLUE_OF = [](int, int y) { return 255 - y; };
const auto ALPHA_OF = [](int x, int y) { return (x + y) * 8; };

// The mask stands before its picture here, with another entry between them, so the pairing cannot
// rest on the mask following directly after the picture.
TEST(IcnsRead, RunLengthEntryTakesItsMaskAndOtherEntriesAreNoFrames) {
    const Bytes rgb = concat({pack(plane(16, RED_OF)), pack(plane(16, [](int, int) { return 200; })),
                              pack(plane(16, BLUE_OF))});
    imaging::ImageFile file = imaging::ImageFile::open_bytes(icns_file({{"TOC ", {}},
                                                                         {"icnV", {0, 0, 0, 1}},
                                                                         {"s8mk", plane(16, ALPHA_OF)},
                                                                         {"info", {'<', '?', 'x'}},
                                                                         {"is32", rgb}}));
    const imaging::RasterImage& image = file.image();
    ASSERT_EQ(image.mode(), imaging::Mode::RGBA);
    ASSERT_EQ(image.width(), 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(pixel(image, x, y), (std::array<std::uint8_t, 4>{std::uint8_t(RED_OF(x, y)), 200,
                                                                        std::uint8_t(BLUE_OF(x, y)),
                                                                        std::uint8_t(ALPHA_OF(x, y))}))
                << x << "," << y;
    // A failed seek is the proof that only "is32" counted: had any of the other four entries
    // become a frame, frame 1 would exist.
    EXPECT_THROW(file.seek(1), imaging::EndOfFrames) << "the mask, TOC, version and info entries are no frames";
}

// Pictures only inside variant families: their entries are the frames, each
// taking the mask of its own family; the nested family may carry its own
// "icns" header or not. A file with pictures of its own keeps only those.
TEST(IcnsRead, VariantFamiliesGiveTheFramesWhenTheFileHasNoneOfItsOwn) {
    const Bytes rgb = concat({pack(plane(16, RED_OF)), pack(plane(16, RED_OF)), pack(plane(16, BLUE_OF))});
    const Bytes tile_family = icns_file({{"s8mk", plane(16, ALPHA_OF)}, {"is32", rgb}});
    // Drops the 8 bytes of "icns" and family length, leaving just the entries. The "open" family
    // below keeps its header, so both nested forms are read in one file.
    const Bytes headerless_tile(tile_family.begin() + 8, tile_family.end());
    const Bytes open_family = icns_file({{"is32", rgb}});
    for (const char* variant : {"tile", "over", "open", "drop", "odrp"}) {
        SCOPED_TRACE(variant);
        // The file's own mask is filled with 9 as a trap: an alpha of 9 in either frame would mean
        // that a mask was taken from outside the picture's family. When the variant is "open" the
        // file has two entries of that code, and both must still give a frame.
        imaging::ImageFile file = imaging::ImageFile::open_bytes(icns_file({{"TOC ", {}},
                                                                             {"s8mk", Bytes(256, 9)},
                                                                             {variant, headerless_tile},
                                                                             {"open", open_family}}));
        // At (5, 3) the ramps give red and green 80, blue 252 and alpha 64.
        EXPECT_EQ(pixel(file.image(), 5, 3),
                  (std::array<std::uint8_t, 4>{std::uint8_t(RED_OF(5, 3)), std::uint8_t(RED_OF(5, 3)),
                                               std::uint8_t(BLUE_OF(5, 3)), std::uint8_t(ALPHA_OF(5, 3))}));
        file.seek(1);
        EXPECT_EQ(pixel(file.image(), 5, 3)[3], 255) << "no mask in the second family";
        EXPECT_THROW(file.seek(2), imaging::EndOfFrames);
    }

    // The same nested family again, now beside a picture at the top level: only that picture may
    // remain as a frame.
    imaging::ImageFile own = imaging::ImageFile::open_bytes(icns_file({{"is32", rgb}, {"tile", headerless_tile}}));
    EXPECT_THROW(own.seek(1), imaging::EndOfFrames);
}

TEST(IcnsRead, It32SkipsItsFourLeadingBytesAndIsOpaqueWithoutMask) {
    // The blue plane, x ^ y, varies in both directions. If the four zero bytes were read as
    // run-length data, all three channels would shift.
    const Bytes rgb = concat({{0, 0, 0, 0}, pack(plane(128, RED_OF)), pack(plane(128, BLUE_OF)),
                              pack(plane(128, [](int x, int y) { return x ^ y; }))});
    const imaging::RasterImage image = imaging::ImageFile::open_bytes(icns_file({{"it32", rgb}})).image();
    ASSERT_EQ(image.width(), 128);
    // Red is 3 * 16 = 48, green 255 - 100 = 155 and blue 3 ^ 100 = 103; with no mask in the file
    // alpha is 255.
    EXPECT_EQ(pixel(image, 3, 100), (std::array<std::uint8_t, 4>{48, 155, 103, 255}));
}

TEST(IcnsRead, ArgbEntryStoresAlphaFirst) {
    const Bytes argb = concat({{'A', 'R', 'G', 'B'}, pack(plane(32, ALPHA_OF)), pack(plane(32, RED_OF)),
                               pack(plane(32, [](int, int) { return 7; })), pack(plane(32, BLUE_OF))});
    const imaging::RasterImage image = imaging::ImageFile::open_bytes(icns_file({{"ic05", argb}})).image();
    ASSERT_EQ(image.width(), 32);
    // The planes are stored as alpha, red, green, blue but expected back as RGBA: red 5 * 16 = 80,
    // green 7, blue 255 - 9 = 246, alpha (5 + 9) * 8 = 112.
    EXPECT_EQ(pixel(image, 5, 9), (std::array<std::uint8_t, 4>{80, 7, 246, 112}));
}

// "ics#" plays two parts: it is a black and white frame of its own and also the mask of "ics8",
// although it comes after it in the file. "icm4" has another size and finds no mask.
TEST(IcnsRead, ClassicIconsUseTheSystemPalettesAndTheOneBitMask) {
    // ics#: the icon bits, then the mask bits; only the top half is opaque.
    Bytes mono_with_mask(32, 0);
    // The highest bit is the leftmost pixel, and a set bit is black.
    mono_with_mask[0] = 0x80;  // pixel (0, 0) black
    // A row of 16 pixels takes 2 bytes, so 16 bytes cover rows 0 to 7; the resize then fills rows
    // 8 to 15 with zeros, which are transparent.
    for (int i = 0; i < 16; ++i) mono_with_mask.push_back(0xFF);
    mono_with_mask.resize(64, 0);
    Bytes eight_bit(256, 0);  // index 0: white
    eight_bit[1] = 215;       // first red ramp entry
    eight_bit[2] = 255;       // black
    // 16 x 12 pixels at two per byte make 96 bytes. The high half of a byte is the left pixel, so
    // 0x3F is index 3, then index 15.
    Bytes four_bit(16 * 12 / 2, 0);
    four_bit[0] = 0x3F;  // red, black
    imaging::ImageFile file = imaging::ImageFile::open_bytes(
        icns_file({{"ics8", eight_bit}, {"ics#", mono_with_mask}, {"icm4", four_bit}}));
    using P = std::array<std::uint8_t, 4>;
    EXPECT_EQ(pixel(file.image(), 0, 0), (P{255, 255, 255, 255}));
    EXPECT_EQ(pixel(file.image(), 1, 0), (P{0xEE, 0, 0, 255}));
    EXPECT_EQ(pixel(file.image(), 2, 0), (P{0, 0, 0, 255}));
    // Masking changes alpha alone: the colour under a transparent pixel stays white.
    EXPECT_EQ(pixel(file.image(), 2, 15), (P{255, 255, 255, 0})) << "masked by ics#";
    file.seek(1);
    EXPECT_EQ(pixel(file.image(), 0, 0), (P{0, 0, 0, 255}));
    EXPECT_EQ(pixel(file.image(), 1, 0), (P{255, 255, 255, 255}));
    // Row 8 is the first one past the opaque half, so this pins the edge of the mask.
    EXPECT_EQ(pixel(file.image(), 1, 8), (P{255, 255, 255, 0}));
    file.seek(2);
    EXPECT_EQ(file.image().height(), 12);
    EXPECT_EQ(pixel(file.image(), 0, 0), (P{0xDD, 0x08, 0x06, 255})) << "no icm# in the file: opaque";
    EXPECT_EQ(pixel(file.image(), 1, 0), (P{0, 0, 0, 255}));
}

// Pattern of the JPEG 2000 fixtures (see icns_fixtures/README.md).
Bytes fixture(const std::string& name) {
    return test_support::read_file(std::filesystem::path(ORVELLE_SOURCE_DIR) / "tests/codecs/icons/icns_fixtures" / name);
}

// The first entry is a JP2 file, the second a bare codestream. "ic07" is the type the writer uses
// for 128 pixels, yet the picture in it is 16 wide and must keep that size.
TEST(IcnsRead, JpegTwoThousandEntriesAsFileOrCodestream) {
    imaging::ImageFile file = imaging::ImageFile::open_bytes(
        icns_file({{"ic05", fixture("rgba-32-lossless.jp2")}, {"ic07", fixture("grey-16-lossless.j2k")}}));
    ASSERT_EQ(file.image().width(), 32) << "sized by the JPEG 2000 header";
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(pixel(file.image(), x, y),
                      (std::array<std::uint8_t, 4>{std::uint8_t(8 * x), std::uint8_t(8 * y), std::uint8_t(x * y),
                                                   std::uint8_t(255 - 2 * (x + y))}));
    file.seek(1);
    ASSERT_EQ(file.image().width(), 16);
    // Grey is spread to all three colours and gets an opaque alpha.
    EXPECT_EQ(pixel(file.image(), 3, 5), (std::array<std::uint8_t, 4>{53, 53, 53, 255}));
}

// The entry type does not matter when the data are PNG: "zzzz" is no known code, and a 20 x 10
// picture in "ic08" is neither square nor resized.
TEST(IcnsRead, PngDataInAnyEntryIsAFrame) {
    const imaging::RasterImage source = test_support::pattern_image(imaging::Mode::RGBA, 20, 10);
    const Bytes png = imaging::png_codec().encode(source, {});
    imaging::ImageFile file = imaging::ImageFile::open_bytes(icns_file({{"ic08", png}, {"zzzz", png}}));
    EXPECT_TRUE(file.image().same_pixels(source));
    file.seek(1);
    // Frames report the container's format, even though their pixels came through the PNG decoder.
    EXPECT_EQ(file.image().format(), "ICNS");
    EXPECT_TRUE(file.image().same_pixels(source));
}

using icon_test::DamageCase;
using icon_test::patched;

// Appends bytes and lengthens the family to take them in, so the reader sees them as part of it
// and not as data after its end. Only the lowest length byte changes and no carry is made, so that
// byte plus the tail must stay below 256.
Bytes grown(Bytes bytes, std::initializer_list<std::uint8_t> tail) {
    bytes.insert(bytes.end(), tail);
    bytes[7] = std::uint8_t(bytes[7] + tail.size());  // family length: small files only
    return bytes;
}

// A sound payload for "is32": three full channels of 16 x 16. The cases below spoil a single thing
// in it or around it, so the message names that damage.
const Bytes SMALL_RGB = concat({pack(plane(16, RED_OF)), pack(plane(16, RED_OF)), pack(plane(16, RED_OF))});

class IcnsDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(IcnsDamage, FailsWithAnIcnsErrorNotACrash) {
    const DamageCase& c = GetParam();
    codec_test::expect_open_fails(c.bytes, "ICNS: ", c.message_part);
}

// In a file from icns_file(), offset 4 holds the family length and offset 12 the length of the
// first entry. So {0, 1, 0, 0} claims 65536 bytes, {0, 0, 9, 0} an entry of 2304 that overruns the
// family, and {0, 0, 0, 4} an entry smaller than its own 8-byte header.
INSTANTIATE_TEST_SUITE_P(
    Files, IcnsDamage,
    testing::Values(
        DamageCase{"family_past_file", patched(icns_file({{"is32", SMALL_RGB}}), 4, {0, 1, 0, 0}),
                   "the header claims 65536 bytes"},
        DamageCase{"entry_past_family", patched(icns_file({{"is32", SMALL_RGB}}), 12, {0, 0, 9, 0}),
                   "past the end of the icon family"},
        DamageCase{"entry_shorter_than_header", patched(icns_file({{"is32", SMALL_RGB}}), 12, {0, 0, 0, 4}),
                   "claims 4 bytes"},
        DamageCase{"entry_header_cut", grown(icns_file({{"is32", SMALL_RGB}}), {'s', '8'}), "truncated in its header"},
        DamageCase{"runs_cut_short", icns_file({{"is32", Bytes(SMALL_RGB.begin(), SMALL_RGB.end() - 3)}}),
                   "frame 0 ('is32') is truncated"},
        DamageCase{"mask_cut_short", icns_file({{"is32", SMALL_RGB}, {"s8mk", Bytes(100, 0)}}),
                   "mask 's8mk' of frame 'is32' is truncated"},
        DamageCase{"png_type_without_png", icns_file({{"ic08", Bytes(64, 1)}}), "neither PNG nor JPEG 2000"},
        DamageCase{"argb_type_without_argb", icns_file({{"ic04", Bytes(64, 1)}}), "neither ARGB"},
        DamageCase{"bad_jpeg2000", icns_file({{"ic09", {0xFF, 0x4F, 0xFF, 0x51, 0, 1, 2}}}), "JPEG 2000"},
        DamageCase{"bad_png", icns_file({{"ic09", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}}}), "damaged PNG"},
        DamageCase{"classic_cut_short", icns_file({{"icl8", Bytes(1000, 0)}}), "needs 1024 bytes"},
        DamageCase{"no_images", icns_file({{"TOC ", {}}, {"s8mk", Bytes(256, 0)}}), "no image entries"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bare header of length 8 is enough for the sniffer, which therefore does not look for entries.
// A length of 7 cannot even hold the header and is refused, as is a capital "I" in the magic.
TEST(IcnsSniff, NeedsTheMagicAndALength) {
    const auto& sniff = imaging::icns_codec().sniff;
    EXPECT_TRUE(sniff(icns_file({})));
    EXPECT_FALSE(sniff(patched(icns_file({}), 0, {'I'})));
    EXPECT_FALSE(sniff(patched(icns_file({}), 4, {0, 0, 0, 7})));
}

// The output size is fixed by plane_bytes times planes, not by the packed data; the expected bytes
// are the planes one after another, not interleaved pixels.
struct RleCase {
    const char* name;
    Bytes packed;
    std::size_t plane_bytes;
    int planes;
    Bytes expected;  // empty: an error
};

class IcnsRle : public testing::TestWithParam<RleCase> {};

TEST_P(IcnsRle, UnpacksOrRejects) {
    const RleCase& c = GetParam();
    if (c.expected.empty()) {
        EXPECT_THROW(imaging::icns::unpack_planes(c.packed, c.plane_bytes, c.planes, "entry"), imaging::Error);
    } else {
        EXPECT_EQ(imaging::icns::unpack_planes(c.packed, c.plane_bytes, c.planes, "entry"), c.expected);
    }
}

// A control byte n below 0x80 is followed by n + 1 literal bytes, so 0x02 takes three. From 0x80
// up, the next byte is repeated n - 125 times: 3 for 0x80, 4 for 0x81, 130 for 0xFF. A run may
// cross from one channel into the next, but not past the last; bytes left once all planes are full
// are ignored.
INSTANTIATE_TEST_SUITE_P(
    Runs, IcnsRle,
    testing::Values(RleCase{"literal", {0x02, 1, 2, 3}, 3, 1, {1, 2, 3}},
                    RleCase{"shortest_run", {0x80, 7}, 3, 1, {7, 7, 7}},
                    RleCase{"longest_run", {0xFF, 9}, 130, 1, Bytes(130, 9)},
                    RleCase{"run_across_channels", {0x81, 5}, 2, 2, {5, 5, 5, 5}},
                    RleCase{"trailing_bytes_ignored", {0x00, 4, 0x00, 6}, 1, 1, {4}},
                    RleCase{"run_past_last_channel", {0x80, 7}, 2, 1, {}},
                    RleCase{"literal_cut_short", {0x05, 1, 2}, 6, 1, {}},
                    RleCase{"data_ends_early", {0x00, 1}, 3, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    int width;
    int height;
    std::vector<std::pair<std::string, int>> entries;  // type, side (0: a mask, no frame)
};

class IcnsWrite : public testing::TestWithParam<WriteCase> {};

// Reads a big-endian length. The caller must make sure that four bytes remain at the offset.
std::size_t be32_at(const Bytes& b, std::size_t at) {
    return std::size_t(b[at]) << 24 | std::size_t(b[at + 1]) << 16 | std::size_t(b[at + 2]) << 8 | b[at + 3];
}

// Checks the raw bytes and the decoded frames side by side: `at` walks the entries by their own
// lengths, `i` the records of the table of contents, and `frame` counts just the entries that hold
// a picture.
TEST_P(IcnsWrite, WritesATableOfContentsAndOneEntryPerSize) {
    const WriteCase& c = GetParam();
    const imaging::RasterImage source = test_support::pattern_image(imaging::Mode::RGBA, c.width, c.height);
    const Bytes bytes = imaging::icns_codec().encode(source, {});
    ASSERT_EQ(be32_at(bytes, 4), bytes.size());
    ASSERT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "TOC ");
    // The table has an 8-byte header and then 8 bytes for each entry, its code and its length,
    // with masks listed too.
    ASSERT_EQ(be32_at(bytes, 12), 8 + 8 * c.entries.size());

    imaging::ImageFile file = imaging::ImageFile::open_bytes(bytes);
    // Skips the file header and the table. With one entry the table is 16 bytes long, so the first
    // entry starts at 24.
    std::size_t at = 8 + be32_at(bytes, 12);
    int frame = 0;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const auto& [code, side] = c.entries[i];
        SCOPED_TRACE(code);
        ASSERT_LT(at + 8, bytes.size());
        EXPECT_EQ(std::string(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 4)), code);
        EXPECT_EQ(std::string(bytes.begin() + std::ptrdiff_t(16 + 8 * i), bytes.begin() + std::ptrdiff_t(20 + 8 * i)),
                  code) << "listed in the table of contents";
        // The record repeats the entry's length field as it stands, header included.
        EXPECT_EQ(be32_at(bytes, 20 + 8 * i), be32_at(bytes, at + 4));
        // Entry data start at `at` + 8, and the second byte of a PNG signature is 'P'. The codes
        // "ih32" and "h8mk" do not begin with "ic" and are left out of this check.
        if (code.starts_with("ic")) {
            EXPECT_EQ(bytes[at + 9], 'P') << "a PNG entry";
        }
        at += be32_at(bytes, at + 4);
        // A mask moves `at` forward but not `frame`; counting it would make each later seek miss
        // by one.
        if (side == 0) continue;
        if (frame) file.seek(frame);
        EXPECT_TRUE(file.image().same_pixels(icon_test::expected_icon(source, side)));
        ++frame;
    }
    // The entries must end exactly at the end of the file, with no gap or extra entry behind the
    // last one expected.
    EXPECT_EQ(at, bytes.size());
    EXPECT_THROW(file.seek(frame), imaging::EndOfFrames);
}

// The longer side decides: 100 x 60 stops at 64, and 30 x 400 goes up to 256. A source below 16 is
// enlarged to a single 16-pixel entry. The 48-pixel pair of picture and mask is expected for the
// 48 x 48 source but not for the larger ones.
INSTANTIATE_TEST_SUITE_P(
    Sizes, IcnsWrite,
    testing::Values(WriteCase{1024, 1024,
                              {{"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
                               {"ic09", 512}, {"ic10", 1024}}},
                    WriteCase{100, 60, {{"icp4", 16}, {"icp5", 32}, {"icp6", 64}}},
                    WriteCase{48, 48, {{"icp4", 16}, {"icp5", 32}, {"ih32", 48}, {"h8mk", 0}}},
                    WriteCase{30, 400, {{"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}}},
                    WriteCase{10, 10, {{"icp4", 16}}}));

TEST(IcnsWrite, RgbPictureBecomesOpaqueRgba) {
    const imaging::RasterImage source = test_support::pattern_image(imaging::Mode::RGB, 32, 32);
    imaging::ImageFile file = imaging::ImageFile::open_bytes(imaging::icns_codec().encode(source, {}));
    // Frame 0 is the 16-pixel entry. Frame 1 has the source's own 32 pixels, so nothing was
    // resampled and the pixels can be compared exactly.
    file.seek(1);
    EXPECT_TRUE(file.image().same_pixels(imaging::convert(source, imaging::Mode::RGBA)));
}

}  // namespace
