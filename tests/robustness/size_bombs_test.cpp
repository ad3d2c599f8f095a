// Small files that claim enormous pictures end in a clear error before any
// large allocation (the suite runs with ASan's allocation ceiling, so a
// decoder that trusted the claim would abort the test).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>

#include "imaging/codecs/byte_order.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "imaging/ops/resample.h"
#include "robustness/crafted_files.h"
#include "robustness/decode_all.h"
#include "support/test_support.h"

namespace {

using crafted::append;
using crafted::Bytes;
using crafted::jpeg_claiming;
using crafted::png_chunk;
using crafted::tiff_with_pages;

using imaging::append_be32;
using imaging::append_le16;
using imaging::append_le32;

// Every chunk is complete, but the image data is eight bytes long. At 100000 x 100000 the header
// promises 40 GB of RGBA, so only a check on the header's own numbers can stop the decoder before
// it reserves that memory.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    append_be32(ihdr, width);
    append_be32(ihdr, height);
    append(ihdr, {8, 6, 0, 0, 0});  // 8-bit RGBA
    png_chunk(out, "IHDR", ihdr);
    const Bytes idat{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    png_chunk(out, "IDAT", idat);
    png_chunk(out, "IEND", {});
    return out;
}

// A 1 x 1 picture with a text chunk that claims two gigabytes and holds a few bytes.
Bytes png_with_huge_text_chunk() {
    // Everything up to and including the header chunk is an ordinary 1 x 1 grey PNG, so the pixel
    // limit has nothing to object to and the text chunk's length alone has to be caught.
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    append_be32(ihdr, 1);
    append_be32(ihdr, 1);
    append(ihdr, {8, 0, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    // The length is written by hand because it must disagree with the data: 2147483632 bytes
    // claimed, nine present ("key", a zero, "value"). It stays 15 below the largest length PNG
    // permits, so a check against the format's maximum lets it pass; it has to be held against
    // what is left of the file.
    append_be32(out, 0x7ffffff0);
    append(out, {'t', 'E', 'X', 't', 'k', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'});
    return out;
}

// The 40-byte header shared by the BMP and ICO builders: 4 + 4 + 4 + 2 + 2 bytes of fields and six
// zero words make 40, the size stated in its first word. A negative height keeps its two's
// complement bits, so -100000 is stored as 0xFFFE7960, which a reader must take as signed to see a
// top-down picture.
Bytes dib_header(std::int32_t width, std::int32_t height, int bits) {
    Bytes out;
    append_le32(out, 40);
    append_le32(out, std::uint32_t(width));
    append_le32(out, std::uint32_t(height));
    append_le16(out, 1);
    append_le16(out, std::uint32_t(bits));
    for (int i = 0; i < 6; ++i) append_le32(out, 0);
    return out;
}

// The file size (70) and the pixel offset (54) are true; only width and height are inflated. One
// row of 100000 pixels at 24 bits needs 300000 bytes, and 16 follow the headers.
Bytes bmp_claiming(std::int32_t width, std::int32_t height) {
    Bytes out{'B', 'M'};
    append_le32(out, 14 + 40 + 16);
    append_le32(out, 0);
    append_le32(out, 14 + 40);
    append(out, dib_header(width, height, 24));
    out.resize(out.size() + 16, 0x55);
    return out;
}

// `screen` serves as both width and height of the canvas. The first frame is a harmless 1 x 1, so
// the claim under test sits in the second and is met only by a caller that goes past the first
// frame.
Bytes gif_claiming(std::uint16_t screen, std::uint16_t frame_width, std::uint16_t frame_height) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    append_le16(out, screen);
    append_le16(out, screen);
    append(out, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour global table
    // Both frames carry the same few compressed bytes; just the size in the descriptor differs.
    // The stream ends long before a large frame is filled.
    const auto image = [&](std::uint16_t w, std::uint16_t h) {
        out.push_back(0x2c);
        append_le16(out, 0);
        append_le16(out, 0);
        append_le16(out, w);
        append_le16(out, h);
        append(out, {0, 2, 2, 0x4c, 0x01, 0});  // clear, 0, end of information
    };
    image(1, 1);
    image(frame_width, frame_height);
    out.push_back(0x3b);
    return out;
}

// Width and height are stored less one, in 14 bits each, so both must lie between 1 and 16384: a
// larger width would spill into the height's bits, and 0 would wrap round.
Bytes webp_lossless_claiming(std::uint32_t width, std::uint32_t height) {
    Bytes payload{0x2f};
    const std::uint32_t bits = (width - 1) | ((height - 1) << 14) | (1u << 28);
    append_le32(payload, bits);
    payload.resize(payload.size() + 8, 0);
    Bytes out{'R', 'I', 'F', 'F'};
    append_le32(out, std::uint32_t(4 + 8 + payload.size()));
    append(out, {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    append_le32(out, std::uint32_t(payload.size()));
    append(out, payload);
    return out;
}

Bytes ico_with_dib(std::int32_t width, std::int32_t height) {
    Bytes out;
    append_le16(out, 0);
    append_le16(out, 1);
    append_le16(out, 1);
    // An icon's DIB counts the rows of the colour picture and of its mask together, hence the
    // doubled height: 100000 becomes 200000. The directory says 256 x 256, so a decoder that
    // checks the directory alone misses the claim.
    const Bytes dib = dib_header(width, height * 2, 32);
    append(out, {0, 0, 0, 0});  // 256 x 256 in the directory
    append_le16(out, 1);
    append_le16(out, 32);
    append_le32(out, std::uint32_t(dib.size() + 64));
    append_le32(out, 6 + 16);
    append(out, dib);
    out.resize(out.size() + 64, 0);
    return out;
}

// Both lengths include their own 8-byte headers: for a PNG of 100 bytes the file field holds 116
// and the entry field 108. The container is consistent, so the claim is found only when the
// embedded PNG is read.
Bytes icns_with_png(const Bytes& png) {
    Bytes out{'i', 'c', 'n', 's'};
    append_be32(out, std::uint32_t(8 + 8 + png.size()));
    append(out, {'i', 'c', '1', '0'});
    append_be32(out, std::uint32_t(8 + png.size()));
    append(out, png);
    return out;
}

// A 1 KB progressive JPEG whose frame header was patched to claim 30000 x
// 30000: within the pixel limit, but its coefficient buffers are not.
Bytes progressive_jpeg_claiming_30000_square() {
    // A progressive decoder holds the coefficients of the whole picture until its scans are in.
    // With 900 million samples at two bytes each, one full-size component already takes 1.8 GB, so
    // a limit on pixels alone does not cover this case.
    return test_support::read_file(std::string(ORVELLE_SOURCE_DIR) +
                                   "/tests/fixtures/size-bombs/progressive-30000x30000.jpg");
}

// One row of the table. `make` is a function so that the bytes are built inside the test that uses
// them; rows that give no limit get the library's default.
struct Bomb {
    const char* name;
    std::function<Bytes()> make;
    // The largest WebP (16383 x 16383) is under the default limit; a lower
    // one shows that the check still comes before the allocation.
    std::uint64_t pixel_limit = imaging::Limits{}.max_pixels;
};

class SizeBombs : public testing::TestWithParam<Bomb> {};

}  // namespace

TEST_P(SizeBombs, EndInAClearErrorBeforeAllocating) {
    // Set before the file is decoded and held until the test returns, so that a row's lowered
    // limit does not reach the next one.
    const test_support::ScopedPixelLimit limit(GetParam().pixel_limit);
    try {
        // All frames are decoded because in some rows the first is harmless: tiff_second_page
        // opens with a 2 x 2 page and gif_frame with a 1 x 1 frame.
        robustness::decode_all_frames(GetParam().make());
        FAIL() << "a file claiming an enormous picture decoded";
    } catch (const imaging::Error& e) {
        // Only imaging::Error counts as a clear ending. Another exception, such as std::bad_alloc,
        // is not caught here and fails the test; the length check rejects an empty or stub
        // message.
        EXPECT_GT(std::string(e.what()).size(), 10u) << e.what();
    }
}

// The sizes also strain the arithmetic: 100000 x 100000 is 10,000,000,000 and does not fit in 32
// bits, and a row of 0x7fffffff RGBA pixels needs about 8.6 GB although the picture is one pixel
// high. The WebP row has 268,402,689 pixels against its own limit of 100 million.
INSTANTIATE_TEST_SUITE_P(
    Formats, SizeBombs,
    testing::Values(Bomb{"png", [] { return png_claiming(100000, 100000); }},
                    Bomb{"png_width_only", [] { return png_claiming(0x7fffffff, 1); }},
                    Bomb{"png_text_chunk", [] { return png_with_huge_text_chunk(); }},
                    Bomb{"bmp", [] { return bmp_claiming(100000, 100000); }},
                    Bomb{"bmp_top_down", [] { return bmp_claiming(100000, -100000); }},
                    Bomb{"gif_frame", [] { return gif_claiming(65535, 65535, 65535); }},
                    Bomb{"tiff", [] { return tiff_with_pages({{100000, 100000}}); }},
                    Bomb{"tiff_second_page", [] { return tiff_with_pages({{2, 2}, {100000, 100000}}); }},
                    Bomb{"jpeg", [] { return jpeg_claiming(65500, 65500); }},
                    Bomb{"jpeg_progressive_coefficients", progressive_jpeg_claiming_30000_square},
                    Bomb{"webp", [] { return webp_lossless_claiming(16383, 16383); }, 100'000'000},
                    Bomb{"ico", [] { return ico_with_dib(100000, 100000); }},
                    Bomb{"icns", [] { return icns_with_png(png_claiming(100000, 100000)); }}),
    [](const testing::TestParamInfo<Bomb>& info) { return std::string(info.param.name); });

// Either outcome passes, provided the 65535 x 65535 frame never enlarges the 16 x 16 canvas.
// seek(1) is needed to reach that frame, as frame 0 is the 1 x 1 one.
TEST(SizeBombs, AGifFrameLargerThanItsScreenIsRefusedOrClipped) {
    try {
        imaging::ImageFile file = imaging::ImageFile::open_bytes(gif_claiming(16, 65535, 65535));
        file.seek(1);
        EXPECT_LE(file.image().width(), 16);
        EXPECT_LE(file.image().height(), 16);
    } catch (const imaging::Error& e) {
        EXPECT_GT(std::string(e.what()).size(), 10u) << e.what();
    }
}

TEST(LargeResize, AnRgbaPictureResizesToTenThousandSquare) {
    const imaging::RasterImage small = test_support::pattern_image(imaging::Mode::RGBA, 64, 48);
    const imaging::RasterImage big = imaging::resize_lanczos(small, 10000, 10000);
    EXPECT_EQ(big.width(), 10000);
    EXPECT_EQ(big.height(), 10000);
    EXPECT_EQ(big.mode(), imaging::Mode::RGBA);
}
