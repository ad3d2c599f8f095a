// GIF writing of every mode it holds, and reading of animations built here
// frame by frame: composition, disposal, the P-or-RGBA choice, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codec_checks.h"
#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

using imaging::Mode;
using imaging::RasterImage;
using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// Tests the GIF codec in both directions. For reading, pictures are encoded one by one,
// animation() cuts those files apart and joins their blocks into one animation, and the tests seek
// through it comparing pixels, modes and info. Many of them also compare headers read without
// decoding against the decoded frames. Damaged files are made by changing or cutting the bytes of
// a good one. For writing, a picture is encoded, opened again and compared as RGBA, because it may
// come back in another mode.
Bytes encode(const RasterImage& image) { return imaging::gif_codec().encode(image, {}); }

imaging::ImageFile open(const Bytes& bytes) { return imaging::ImageFile::open_bytes(bytes, "test.gif"); }

// Goes through RGBA so that one expected colour fits both P and RGBA frames. Rows follow each
// other without gaps: in a picture 4 wide, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
Rgba pixel(const RasterImage& image, int x, int y) {
    const Bytes rgba = test_support::rgba_bytes(image);
    const std::size_t at = (std::size_t(y) * std::size_t(image.width()) + std::size_t(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

const std::vector<std::uint8_t> kPaletteA{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};    // black red green blue
// Differs from kPaletteA at every index, so a frame drawn with the wrong table shows: index 1 is
// cyan here and red there.
const std::vector<std::uint8_t> kPaletteB{255, 255, 0, 0, 255, 255, 255, 0, 255, 9, 9, 9};
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

// The index must lie inside the palette, which means 0 to 3 for the default one.
RasterImage solid(int width, int height, std::uint8_t index, const std::vector<std::uint8_t>& palette = kPaletteA) {
    RasterImage image(Mode::P, width, height);
    for (int y = 0; y < height; ++y) std::fill_n(image.mutable_row(y), width, index);
    image.set_palette(palette);
    return image;
}

// One frame of a hand-built animation. Its picture is encoded by our own
// writer; the image block is then placed at (left, top) behind a control block.
struct Frame {
    // Transparency belongs in the field below and not in this picture's info, since animation()
    // expects the encoded file to have nothing between colour table and image block.
    RasterImage image{};
    int left = 0;
    int top = 0;
    int disposal = 0;  // 0 unspecified, 1 keep, 2 restore to background, 3 restore previous
    // Hundredths of a second, as GIF stores it; the reader reports milliseconds, so 10 becomes a
    // duration of 100.
    int delay_cs = 10;
    std::optional<int> transparent{};
    // When false, the frame's own palette is dropped and its indices are looked up in the first
    // frame's table.
    bool local_palette = false;
};

using imaging::append_le16;

// Width and height are those of the logical screen, which frames may leave partly uncovered or
// reach beyond. The first frame supplies the global colour table. Without a loop value the loop
// block is left out altogether, which differs from a stored 0.
Bytes animation(int width, int height, const std::vector<Frame>& frames, std::optional<int> loop = 0) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Bytes single = encode(frames[i].image);
        // The low three bits n of the screen flags stand for 2^(n+1) entries of 3 bytes. Four
        // colours give n = 1 and 3 << 2 = 12 bytes, starting after the 6-byte signature and the
        // 7-byte screen descriptor.
        const std::size_t table = std::size_t(3) << ((single[10] & 7) + 1);
        const auto table_begin = single.begin() + 13;
        const auto block = table_begin + std::ptrdiff_t(table);
        // The fixed offsets from block used below hold only if the image separator comes right
        // after the table.
        EXPECT_EQ(*block, 0x2C) << "our writer put something before the image";
        if (i == 0) {
            append_le16(out, width);
            append_le16(out, height);
            // Reusing the encoder's flags byte keeps the declared table size in step with the
            // table copied next. The two zeros are the background index and the aspect ratio.
            out.insert(out.end(), {std::uint8_t(single[10]), 0, 0});
            out.insert(out.end(), table_begin, block);
            if (loop) {
                // The loop count travels in an application extension: an 11-byte name, a 3-byte
                // sub-block holding 1 and the count, then a zero that ends the block.
                out.insert(out.end(), {0x21, 0xFF, 11});
                for (char c : std::string("NETSCAPE2.0")) out.push_back(std::uint8_t(c));
                out.insert(out.end(), {3, 1});
                append_le16(out, *loop);
                out.push_back(0);
            }
        }
        const Frame& f = frames[i];
        // The disposal sits from bit 2 upwards and bit 0 says whether the transparent index
        // counts: disposal 2 with transparency gives 2 << 2 | 1 = 9.
        out.insert(out.end(), {0x21, 0xF9, 4, std::uint8_t(f.disposal << 2 | (f.transparent ? 1 : 0))});
        append_le16(out, f.delay_cs);
        // Without transparency the index byte is still present but means nothing, because the flag
        // above is clear. The final 0 ends the control block.
        out.insert(out.end(), {std::uint8_t(f.transparent.value_or(0)), 0});
        out.push_back(0x2C);
        // The position is written anew, as the encoder's own describes a picture that stands
        // alone.
        append_le16(out, f.left);
        append_le16(out, f.top);
        out.insert(out.end(), block + 5, block + 9);  // width, height
        if (f.local_palette) {
            // Bit 7 announces a local table and the low bits give its size, coded as in the screen
            // flags.
            out.push_back(std::uint8_t(0x80 | (single[10] & 7)));
            out.insert(out.end(), table_begin, block);
        } else {
            out.push_back(0);
        }
        // The image descriptor takes 10 bytes: separator, four 16-bit numbers and flags. What
        // follows is copied unchanged, including the zero that ends the data.
        out.insert(out.end(), block + 10, single.end() - 1);  // the LZW data, without the trailer
    }
    out.push_back(0x3B);
    return out;
}

// ---- composition -------------------------------------------------------------

struct CompositionCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores
    // and must be unique.
    const char* name;
    std::vector<Frame> frames;
    Mode mode;  // of the last frame
    std::vector<std::pair<std::array<int, 2>, Rgba>> expected;  // pixels of the last frame
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// case.
void PrintTo(const CompositionCase& c, std::ostream* os) { *os << c.name; }

class GifComposition : public ::testing::TestWithParam<CompositionCase> {};

TEST_P(GifComposition, LastFrameShowsTheAnimationSoFar) {
    const CompositionCase& c = GetParam();
    const Bytes bytes = animation(4, 4, c.frames);
    codec_test::expect_headers_match_decoding(bytes);
    imaging::ImageFile file = open(bytes);
    // Jumps straight to the last frame, so the reader itself has to apply the frames in between
    // and their disposals.
    file.seek(int(c.frames.size()) - 1);
    const RasterImage& image = file.image();
    EXPECT_EQ(image.mode(), c.mode);
    EXPECT_EQ(image.width(), 4);
    for (const auto& [at, colour] : c.expected)
        EXPECT_EQ(pixel(image, at[0], at[1]), colour) << "at " << at[0] << "," << at[1];
}

Frame at(RasterImage image, int left, int top, int disposal = 0) {
    return Frame{.image = std::move(image), .left = left, .top = top, .disposal = disposal};
}

std::vector<CompositionCase> composition_cases() {
    Frame holes = at(solid(4, 4, 0), 0, 0);
    // Row 1, column 1 gets blue, the one pixel this frame really draws.
    holes.image.mutable_row(1)[1] = 3;
    holes.transparent = 0;  // all but one pixel let the frame below show through
    // Index 1 is cyan in its own table; were the global table used, the same pixels would come out
    // red.
    Frame local = at(solid(2, 2, 1, kPaletteB), 2, 2);
    local.local_palette = true;
    Frame clear_first = at(solid(4, 4, 0), 0, 0);
    clear_first.image.mutable_row(0)[0] = 1;
    clear_first.transparent = 0;
    // In restore_previous the second frame's green square is taken away before the third is drawn,
    // so (1, 1) is red again. Restoring to background clears to transparent and not to palette
    // entry 0, which is black. The clipped frame would span columns 2 to 4 of a screen ending at
    // column 3, so only its upper left 2 x 2 pixels land.
    return {
        {"keep", {at(solid(4, 4, 1), 0, 0, 1), at(solid(2, 2, 2), 1, 1)}, Mode::P,
         {{{0, 0}, kRed}, {{1, 1}, kGreen}, {{2, 2}, kGreen}, {{3, 3}, kRed}}},
        {"restore_to_background", {at(solid(4, 4, 1), 0, 0, 2), at(solid(2, 2, 2), 1, 1)}, Mode::P,
         {{{0, 0}, kClear}, {{1, 1}, kGreen}, {{3, 3}, kClear}}},
        {"restore_previous",
         {at(solid(4, 4, 1), 0, 0, 1), at(solid(2, 2, 2), 0, 0, 3), at(solid(1, 1, 3), 3, 3)}, Mode::P,
         {{{0, 0}, kRed}, {{1, 1}, kRed}, {{3, 3}, kBlue}}},
        {"transparent_pixels_show_the_frame_below", {at(solid(4, 4, 1), 0, 0), holes}, Mode::P,
         {{{0, 0}, kRed}, {{1, 1}, kBlue}}},
        {"frame_outside_the_screen_is_clipped", {at(solid(4, 4, 1), 0, 0), at(solid(3, 3, 2), 2, 2)}, Mode::P,
         {{{1, 1}, kRed}, {{3, 3}, kGreen}}},
        {"a_second_palette_makes_rgba", {at(solid(4, 4, 1), 0, 0), local}, Mode::RGBA,
         {{{0, 0}, kRed}, {{2, 2}, Rgba{0, 255, 255, 255}}}},
        // Index 0 is transparent in the first frame and opaque black in the second.
        {"an_opaque_pixel_on_the_transparent_index_makes_rgba", {clear_first, at(solid(1, 1, 0), 3, 3)}, Mode::RGBA,
         {{{0, 0}, kRed}, {{1, 1}, kClear}, {{3, 3}, kBlack}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Frames, GifComposition, ::testing::ValuesIn(composition_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifRead, FirstFrameOfASimpleGifIsItsPaletteAndTransparency) {
    Frame frame = at(solid(4, 4, 2), 0, 0);
    // No pixel uses index 3, yet it must still be reported as the transparent one.
    frame.transparent = 3;
    const RasterImage image = open(animation(4, 4, {frame}, std::nullopt)).image();
    ASSERT_EQ(image.mode(), Mode::P);
    EXPECT_EQ(image.palette(), kPaletteA);
    EXPECT_EQ(std::get<std::int64_t>(image.info().at("transparency")), 3);
    EXPECT_EQ(std::get<std::int64_t>(image.info().at("duration")), 100);
    EXPECT_FALSE(image.info().contains("loop"));
    EXPECT_FALSE(image.info().contains("dpi"));
}

TEST(GifRead, AFirstFrameSmallerThanTheScreenGetsATransparentEntry) {
    const RasterImage image = open(animation(4, 4, {at(solid(2, 2, 1), 1, 1)})).image();
    ASSERT_EQ(image.mode(), Mode::P);
    // The screen around the 2 x 2 frame needs a transparent index. The four colours take 0 to 3,
    // so a fifth entry is added at index 4.
    EXPECT_EQ(image.palette_size(), 5);
    EXPECT_EQ(std::get<std::int64_t>(image.info().at("transparency")), 4);
    EXPECT_EQ(pixel(image, 0, 0), kClear);
    EXPECT_EQ(pixel(image, 1, 1), kRed);
}

TEST(GifRead, FramesCarryDurationAndLoop) {
    Frame slow = at(solid(4, 4, 2), 0, 0);
    slow.delay_cs = 250;
    imaging::ImageFile file = open(animation(4, 4, {at(solid(4, 4, 1), 0, 0), slow}, 3));
    EXPECT_EQ(std::get<std::int64_t>(file.image().info().at("duration")), 100);
    EXPECT_EQ(std::get<std::int64_t>(file.image().info().at("loop")), 3);
    file.seek(1);
    EXPECT_EQ(std::get<std::int64_t>(file.image().info().at("duration")), 2500);
}

TEST(GifRead, SeekingBackRedrawsFromTheStartAndPastTheEndFails) {
    const Bytes bytes = animation(4, 4, {at(solid(4, 4, 1), 0, 0, 1), at(solid(2, 2, 2), 0, 0), at(solid(1, 1, 3), 3, 3)});
    imaging::ImageFile file = open(bytes);
    // A copy taken before seeking, to compare with what going back to frame 0 draws.
    const RasterImage first = file.image();
    file.seek(2);
    // The second frame has disposal 0, so its green stays on screen under the third.
    EXPECT_EQ(pixel(file.image(), 0, 0), kGreen);
    file.seek(0);
    EXPECT_TRUE(file.image().same_pixels(first));
    EXPECT_THROW(file.seek(3), imaging::EndOfFrames);
    file.seek(1);
    // Red shows that nothing of the third frame's blue pixel remains after stepping back.
    EXPECT_EQ(pixel(file.image(), 3, 3), kRed);
}

// The choices of P or RGBA that the composition cases leave out, read from
// the headers as decoding makes them; the last one needs the frame's pixels.
TEST(GifRead, HeadersTellTheModeOfEveryFrameAsDecodingDoes) {
    std::vector<std::uint8_t> full_table(256 * 3);
    // 256 different greys, entry i being (i, i, i), which leaves no index free for transparency.
    for (std::size_t i = 0; i < full_table.size(); ++i) full_table[i] = std::uint8_t(i / 3);
    Frame clear_first = at(solid(4, 4, 0), 0, 0);
    clear_first.transparent = 0;
    Frame keeps_its_indices = at(solid(2, 2, 2), 2, 2);  // no transparency, and no pixel on index 0
    // Each case gives the expected mode of every frame in order. With a full table, a first frame
    // that covers the screen is P; once its disposal clears the screen, the clear pixels have no
    // index to use, so the second frame turns RGBA and the third stays so.
    const struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::vector<Mode> modes;
    } cases[] = {
        {"a full table leaves no index for an uncovered screen", {at(solid(2, 2, 7, full_table), 1, 1)}, {Mode::RGBA}},
        {"a full table leaves no index for a cleared frame",
         {at(solid(4, 4, 7, full_table), 0, 0, 2), at(solid(2, 2, 9, full_table), 0, 0), at(solid(1, 1, 9, full_table), 0, 0)},
         {Mode::P, Mode::RGBA, Mode::RGBA}},
        {"restoring the previous picture keeps its mode",
         {at(solid(4, 4, 1), 0, 0, 3), at(solid(2, 2, 2), 1, 1)}, {Mode::P, Mode::P}},
        {"a frame that draws nothing on the transparent index stays P", {clear_first, keeps_its_indices},
         {Mode::P, Mode::P}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = animation(4, 4, c.frames);
        codec_test::expect_headers_match_decoding(bytes);
        // A new reader for each frame, so that no header can lean on state left by reading an
        // earlier one.
        for (std::size_t n = 0; n < c.modes.size(); ++n)
            EXPECT_EQ(imaging::gif_codec().open(imaging::file_bytes(bytes))->read_header(int(n)).mode, c.modes[n]) << n;
    }
}

TEST(GifRead, TheLastOfAThousandFramesHasItsHeaderAsDecoded) {
    Frame last = at(solid(1, 1, 2), 1, 1, 1);
    // 7 hundredths give 70 ms, against 100 ms for the other frames, so the header of a wrong frame
    // would be noticed.
    last.delay_cs = 7;
    Bytes bytes = animation(4, 4, {at(solid(4, 4, 1), 0, 0, 1), at(solid(1, 1, 3), 2, 2, 1), last});
    // The middle frame, from its control block to the last one's, 998 times.
    const Bytes control{0x21, 0xF9, 4};
    const auto second = std::search(bytes.begin() + 1, bytes.end(), control.begin(), control.end());
    const auto third = std::search(second + 1, bytes.end(), control.begin(), control.end());
    // A separate copy, because vector::insert must not be given a range of the vector it changes.
    const Bytes middle(second, third);
    // Kept as an offset, since each insert may move the storage and invalidate iterators.
    const std::ptrdiff_t insert_at = third - bytes.begin();
    // 997 inserts on top of the three frames make 1000, the last of them at index 999.
    for (int i = 1; i < 998; ++i) bytes.insert(bytes.begin() + insert_at, middle.begin(), middle.end());
    const imaging::FileHeader header = imaging::read_header_bytes(bytes, 999);
    EXPECT_EQ(header.frames, 1000);
    imaging::ImageFile file = open(bytes);
    file.seek(999);
    EXPECT_EQ(header.frame, imaging::header_of(file.image()));
    EXPECT_EQ(std::get<std::int64_t>(header.frame.info.at("duration")), 70);
}

// Opens the file and steps on until something throws; the loop has no other way out. The text "end
// of frames" therefore means that every frame was read without damage, and anything else is the
// message of the first failure.
std::string open_error(const Bytes& bytes) {
    try {
        imaging::ImageFile file = open(bytes);
        for (int n = 1;; ++n) file.seek(n);
    } catch (const imaging::EndOfFrames&) {
        return "end of frames";
    } catch (const imaging::Error& e) {
        return e.what();
    }
}

// With neither a global nor a local colour table, indices show as greys.
TEST(GifRead, AFrameWithoutAnyColourTableIsAGreyRamp) {
    RasterImage image(Mode::P, 4, 1);
    const std::uint8_t indices[] = {0, 1, 2, 3};
    std::copy(std::begin(indices), std::end(indices), image.mutable_row(0));
    // None of these colours is a grey, so a table still in use would show in the pixels.
    image.set_palette({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    Bytes bytes = encode(image);
    const std::size_t table = std::size_t(3) << ((bytes[10] & 7) + 1);
    // Clearing bit 7 alone is not enough: the table's bytes must go as well, or the reader would
    // take them for the next block.
    bytes[10] &= 0x7F;  // no global table, and the image block has no local one
    bytes.erase(bytes.begin() + 13, bytes.begin() + 13 + std::ptrdiff_t(table));

    const RasterImage opened = open(bytes).image();
    // The grey equals the index itself and is not stretched over 0 to 255: index 3 shows as (3, 3,
    // 3).
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(opened, x, 0), (Rgba{std::uint8_t(x), std::uint8_t(x), std::uint8_t(x), 255})) << x;
}

TEST(GifRead, DamagedFilesFailWithTheirCause) {
    try {
        // Asks the codec directly, since an empty file has no content by which a codec could be
        // chosen.
        imaging::gif_codec().open(imaging::file_bytes({}));
        ADD_FAILURE() << "an empty file opened";
    } catch (const imaging::Error& e) {
        EXPECT_EQ(std::string(e.what()), "GIF: file is truncated at byte 0");
    }

    const Bytes whole = animation(8, 8, {at(test_support::pattern_image(Mode::P, 8, 8), 0, 0)});
    Bytes cut = whole;
    cut.resize(whole.size() - 20);
    // The reported position is the length of the shortened file, the point where the data ran out.
    EXPECT_EQ(open_error(cut), "GIF: file is truncated at byte " + std::to_string(cut.size()));

    // Only the trailer missing, or the last frame's block terminator too: the
    // complete frames are the animation.
    Bytes no_trailer = whole;
    no_trailer.pop_back();
    EXPECT_EQ(open_error(no_trailer), "end of frames");
    Bytes no_terminator = no_trailer;
    no_terminator.pop_back();
    EXPECT_EQ(open_error(no_terminator), "end of frames");
    // Losing the terminator must not cost pixels either, so the picture is compared with that of
    // the whole file.
    EXPECT_TRUE(open(no_terminator).image().same_pixels(open(whole).image()));

    Bytes huge_screen = whole;
    // Bytes 6 to 9 hold the screen's width and height, low byte first.
    huge_screen[6] = huge_screen[7] = huge_screen[8] = huge_screen[9] = 0xFF;
    EXPECT_NE(open_error(huge_screen).find("GIF logical screen of 65535 x 65535 pixels is larger"), std::string::npos);

    Bytes vast_screen = whole;  // 20000 x 20000 behind an 8 x 8 frame
    // 0x4E20 is 20000, so the low bytes are 0x20 and the high bytes 0x4E.
    vast_screen[6] = vast_screen[8] = 0x20;
    vast_screen[7] = vast_screen[9] = 0x4E;
    EXPECT_EQ(open_error(vast_screen),
              "GIF: logical screen of 20000 x 20000 pixels is implausibly large for a first frame of 8 x 8");
}

// ---- writing -----------------------------------------------------------------

TEST(GifWrite, PaletteImageReadsBackIdenticallyWithItsTransparency) {
    RasterImage image = test_support::pattern_image(Mode::P, 9, 7);
    // An integer names one transparent index; a byte string, as used further down, gives an alpha
    // for each entry.
    image.info()["transparency"] = std::int64_t{3};
    const RasterImage back = open(encode(image)).image();
    EXPECT_TRUE(back.same_pixels(image));
    EXPECT_EQ(std::get<std::int64_t>(back.info().at("transparency")), 3);
}

// GIF colour tables hold a power of two of entries: three become four.
TEST(GifWrite, ShortPalettesArePaddedToAPowerOfTwo) {
    RasterImage image = solid(3, 1, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90});
    image.mutable_row(0)[1] = 1;
    image.mutable_row(0)[2] = 2;
    const RasterImage back = open(encode(image)).image();
    ASSERT_EQ(back.palette_size(), 4);
    // Only the nine bytes that were given are compared; the colour of the padding entry is left
    // open.
    EXPECT_EQ(std::vector<std::uint8_t>(back.palette().begin(), back.palette().begin() + 9), image.palette());
    EXPECT_EQ(test_support::rgba_bytes(back), test_support::rgba_bytes(image));
}

// Per-index alphas: every entry below half becomes the one transparent index.
TEST(GifWrite, AlphaPaletteEntriesBelowHalfBecomeTransparent) {
    RasterImage image = solid(4, 1, 0);
    for (int x = 0; x < 4; ++x) image.mutable_row(0)[x] = std::uint8_t(x);
    // 127 lies just below half and turns clear, while 200 becomes fully opaque, as a GIF pixel has
    // no partial alpha. For clear pixels only the alpha is checked below.
    image.info()["transparency"] = imaging::Bytes{255, 10, 200, 127};
    const RasterImage back = open(encode(image)).image();
    EXPECT_EQ(pixel(back, 0, 0), kBlack);
    EXPECT_EQ(pixel(back, 1, 0)[3], 0);
    EXPECT_EQ(pixel(back, 2, 0), kGreen);
    EXPECT_EQ(pixel(back, 3, 0)[3], 0);
}

TEST(GifWrite, GreyAndBilevelImagesKeepTheirPixels) {
    for (Mode mode : {Mode::L, Mode::One}) {
        const RasterImage image = test_support::pattern_image(mode, 11, 6);
        const RasterImage back = open(encode(image)).image();
        EXPECT_EQ(back.mode(), Mode::P);
        // Compared as RGBA because the picture comes back as P, where the stored bytes are indices
        // and not grey values.
        EXPECT_EQ(test_support::rgba_bytes(back), test_support::rgba_bytes(image)) << image.mode_name();
    }
}

// A picture of few colours needs no approximation at all.
TEST(GifWrite, RgbWithFewColoursIsExact) {
    RasterImage image(Mode::RGB, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = image.mutable_row(y) + 3 * x;
            // 16 reds times the 4 greens of the next line make 64 colours, well within the 256 a
            // table holds.
            p[0] = std::uint8_t(x * 17);
            p[1] = std::uint8_t(y % 4 * 80);
            p[2] = 40;
        }
    const RasterImage back = open(encode(image)).image();
    EXPECT_EQ(test_support::rgba_bytes(back), test_support::rgba_bytes(image));
}

// Averages over all bytes, alpha included. Both buffers must have the same length and must not be
// empty.
double mean_absolute_error(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// Smooth colours need more than 256 entries: close, dithered, with alpha cut at half.
TEST(GifWrite, RgbaIsQuantisedCloselyAndAlphaBelowHalfIsTransparent) {
    RasterImage image(Mode::RGBA, 64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = image.mutable_row(y) + 4 * x;
            p[0] = std::uint8_t(x * 4);
            p[1] = std::uint8_t(y * 4);
            p[2] = std::uint8_t((x + y) * 2);
            // Four bands of 16 columns; 127 and 128 stand on either side of the cut.
            p[3] = x < 16 ? 0 : x < 32 ? 127 : x < 48 ? 128 : 255;
        }
    const RasterImage back = open(encode(image)).image();
    const Bytes ours = test_support::rgba_bytes(back);
    Bytes expected = test_support::rgba_bytes(image);
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        const bool clear = expected[i + 3] < 128;
        ASSERT_EQ(ours[i + 3], clear ? 0 : 255) << "pixel " << i / 4;
        // Once the alpha is checked it is made equal, so that only colour adds to the error
        // measured below.
        expected[i + 3] = ours[i + 3];
        if (clear) std::copy_n(&ours[i], 3, &expected[i]);  // the colour of a transparent pixel is free
    }
    // Half the pixels are opaque and only their three colour bytes can differ, 3 of every 8 bytes
    // overall. A mean of 3.0 thus allows an average error of 8 per opaque colour value.
    EXPECT_LT(mean_absolute_error(ours, expected), 3.0);
}

TEST(GifWrite, RefusesSidesPastWhatTheFormatHolds) {
    // Sides are stored in 16 bits, so 65535 is the largest; a height of 1 keeps the picture small.
    EXPECT_THROW(encode(RasterImage(Mode::L, 65536, 1)), imaging::Error);
}

}  // namespace
