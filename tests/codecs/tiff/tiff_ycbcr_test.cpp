// TIFF: subsampled YCbCr, written here with libtiff from packed blocks of
// noise (every sample value, colours far outside the RGB cube), decoded and
// compared with what libtiff's RGBA reader makes of the same file and of the
// same samples stored without subsampling.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codec_checks.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

namespace {

using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;

struct Shape {
    const char* what;
    int h = 2;
    int v = 2;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t strip_rows = 0;  // rows per strip; 0 for 16 x 16 tiles
    std::uint16_t compression = COMPRESSION_NONE;
    std::vector<float> luma = {};       // YCbCrCoefficients, when not the default
    std::vector<float> reference = {};  // ReferenceBlackWhite, when not the default
};

// The picture's samples as a grid of blocks, h x v luma then Cb and Cr each.
struct Blocks {
    const Shape& shape;
    std::uint32_t across = 0;
    std::uint32_t down = 0;
    Bytes samples;

    explicit Blocks(const Shape& s)
        : shape(s), across((s.width + s.h - 1) / s.h), down((s.height + s.v - 1) / s.v) {
        samples.resize(std::size_t(across) * down * block_bytes());
        std::uint32_t state = 12345;
        for (auto& sample : samples) {
            state = state * 1103515245u + 12345u;
            sample = std::uint8_t(state >> 23);
        }
    }
    std::size_t block_bytes() const { return std::size_t(shape.h * shape.v + 2); }
    // The block at (bx, by), or zeros for the padding of a tile past the picture.
    const std::uint8_t* block(std::uint32_t bx, std::uint32_t by) const {
        static const Bytes padding(18, 0);
        if (bx >= across || by >= down) return padding.data();
        return samples.data() + (std::size_t(by) * across + bx) * block_bytes();
    }
};

void set_common_tags(TIFF* tif, const Shape& s, int h, int v) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (!s.luma.empty()) TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, s.luma.data());
    if (!s.reference.empty()) TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, s.reference.data());
}

// Writes the blocks as the shape says, strips or tiles, as one directory.
void write_subsampled(TIFF* tif, const Blocks& b) {
    const Shape& s = b.shape;
    set_common_tags(tif, s, s.h, s.v);
    const auto append_blocks = [&](Bytes& out, std::uint32_t bx, std::uint32_t by, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) out.insert(out.end(), b.block(bx + i, by), b.block(bx + i, by) + b.block_bytes());
    };
    if (s.strip_rows == 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        for (std::uint32_t ty = 0; ty < s.height; ty += 16)
            for (std::uint32_t tx = 0; tx < s.width; tx += 16) {
                Bytes tile;
                for (std::uint32_t by = ty / s.v; by < (ty + 16) / s.v; ++by) append_blocks(tile, tx / s.h, by, 16 / s.h);
                TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(), tmsize_t(tile.size()));
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.strip_rows);
        for (std::uint32_t y = 0, strip = 0; y < s.height; y += s.strip_rows, ++strip) {
            Bytes data;
            for (std::uint32_t by = y / s.v; by < std::min(b.down, (y + s.strip_rows + s.v - 1) / s.v); ++by)
                append_blocks(data, 0, by, b.across);
            TIFFWriteEncodedStrip(tif, strip, data.data(), tmsize_t(data.size()));
        }
    }
    TIFFWriteDirectory(tif);
}

// The same samples, every pixel with its block's Cb and Cr, in one strip.
void write_unsubsampled(TIFF* tif, const Blocks& b) {
    const Shape& s = b.shape;
    set_common_tags(tif, s, 1, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.height);
    Bytes pixels;
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const std::uint8_t* block = b.block(x / s.h, y / s.v);
            pixels.insert(pixels.end(), {block[(y % s.v) * s.h + x % s.h], block[s.h * s.v], block[s.h * s.v + 1]});
        }
    TIFFWriteEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size()));
    TIFFWriteDirectory(tif);
}

// libtiff's RGBA reader on directory `page` of a file, as packed RGB; nothing
// when the reader refuses the layout.
std::optional<Bytes> libtiff_rgb(const std::string& path, int page = 0) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    TIFFSetDirectory(tif, tdir_t(page));
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    char message[1024];
    std::optional<Bytes> rgb;
    if (TIFFRGBAImageOK(tif, message) &&
        TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        rgb.emplace();
        for (std::uint32_t abgr : raster) rgb->insert(rgb->end(), {std::uint8_t(TIFFGetR(abgr)), std::uint8_t(TIFFGetG(abgr)), std::uint8_t(TIFFGetB(abgr))});
    }
    TIFFClose(tif);
    return rgb;
}

Bytes pixels(const RasterImage& image) {
    Bytes out;
    for (int y = 0; y < image.height(); ++y) out.insert(out.end(), image.const_row(y), image.const_row(y) + image.row_bytes());
    return out;
}

std::string written(const test_support::TempDir& dir, const char* name, void (*write)(TIFF*, const Blocks&),
                    const Blocks& blocks) {
    const std::string path = (dir / name).string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    write(tif, blocks);
    TIFFClose(tif);
    return path;
}

TEST(TiffYCbCr, SubsampledBlocksGiveLibtiffsColours) {
    const std::vector<float> bt709 = {0.2126f, 0.7152f, 0.0722f};
    const std::vector<float> studio = {16, 235, 128, 240, 128, 240};
    const std::vector<float> narrow_odd = {10, 200, 100, 180, 150, 220};
    const Shape shapes[] = {
        {"2x1 odd width", 2, 1, 37, 5, 2, COMPRESSION_NONE},
        {"1x2 odd height", 1, 2, 6, 11, 4, COMPRESSION_LZW},
        {"2x2 odd both, last strip short", 2, 2, 37, 23, 8, COMPRESSION_ADOBE_DEFLATE},
        {"2x2 one pixel", 2, 2, 1, 1, 2, COMPRESSION_NONE},
        {"4x1", 4, 1, 13, 3, 1, COMPRESSION_LZW},
        {"4x2 partial blocks", 4, 2, 31, 9, 4, COMPRESSION_ADOBE_DEFLATE},
        {"4x4 partial blocks", 4, 4, 29, 30, 12, COMPRESSION_NONE},
        {"1x4", 1, 4, 5, 10, 8, COMPRESSION_NONE},
        {"2x4", 2, 4, 7, 13, 4, COMPRESSION_LZW},
        {"4x4 one strip", 4, 4, 6, 7, 7, COMPRESSION_ADOBE_DEFLATE},
        {"2x2 tiles with padding", 2, 2, 37, 23, 0, COMPRESSION_ADOBE_DEFLATE},
        {"4x2 tiles", 4, 2, 20, 33, 0, COMPRESSION_NONE},
        {"2x2 studio range", 2, 2, 19, 7, 2, COMPRESSION_NONE, {}, studio},
        {"2x1 BT.709, odd range", 2, 1, 9, 4, 4, COMPRESSION_NONE, bt709, narrow_odd},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const test_support::TempDir dir;
        const Blocks blocks(shape);
        const std::string subsampled = written(dir, "subsampled.tif", write_subsampled, blocks);
        const std::string unsubsampled = written(dir, "unsubsampled.tif", write_unsubsampled, blocks);
        codec_test::expect_headers_match_decoding(test_support::read_file(subsampled));
        const RasterImage image = imaging::ImageFile::open_bytes(test_support::read_file(subsampled)).image();
        ASSERT_EQ(image.mode(), Mode::RGB);
        ASSERT_EQ(image.width(), int(shape.width));
        ASSERT_EQ(image.height(), int(shape.height));
        const Bytes decoded = pixels(image);
        const std::optional<Bytes> expanded = libtiff_rgb(unsubsampled);
        ASSERT_TRUE(expanded);
        EXPECT_EQ(decoded, *expanded);
        // libtiff's own reader takes every factor but a vertical 4 under a horizontal 1 or 2.
        if (const std::optional<Bytes> same = libtiff_rgb(subsampled)) EXPECT_EQ(decoded, *same);
        else EXPECT_TRUE(shape.v == 4 && shape.h < 4);
    }
}

// A picture big enough to be split across cores, on the second page of its
// file: every band must read that page, not the first.
TEST(TiffYCbCr, BandsOnOtherCoresReadTheRightPageAndReportDamage) {
    const Shape first{"first page", 2, 2, 24, 24, 8, COMPRESSION_NONE};
    const Shape second{"second page", 2, 2, 700, 700, 16, COMPRESSION_ADOBE_DEFLATE};
    const Blocks first_blocks(first), second_blocks(second);
    Blocks changed(second);
    std::reverse(changed.samples.begin(), changed.samples.end());
    const test_support::TempDir dir;
    const std::string path = (dir / "pages.tif").string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    write_subsampled(tif, first_blocks);
    write_subsampled(tif, changed);
    TIFFClose(tif);
    const Bytes file = test_support::read_file(path);
    imaging::ImageFile opened = imaging::ImageFile::open_bytes(file);
    opened.seek(1);
    EXPECT_EQ(pixels(opened.image()), libtiff_rgb(path, 1));

    // Damage the deflated data of the last strip, which a band of its own reads.
    tif = TIFFOpen(path.c_str(), "r");
    TIFFSetDirectory(tif, 1);
    const std::uint32_t last = TIFFNumberOfStrips(tif) - 1;
    const std::uint64_t offset = TIFFGetStrileOffset(tif, last);
    const std::uint64_t size = TIFFGetStrileByteCount(tif, last);
    TIFFClose(tif);
    Bytes damaged = file;
    std::fill(damaged.begin() + std::ptrdiff_t(offset), damaged.begin() + std::ptrdiff_t(offset + size), 0xFF);
    try {
        imaging::ImageFile::open_bytes(damaged).seek(1);
        ADD_FAILURE() << "a damaged strip decoded";
    } catch (const imaging::Error& e) {
        EXPECT_NE(std::string(e.what()).find("TIFF: cannot read strip " + std::to_string(last)), std::string::npos)
            << e.what();
    }
}

}  // namespace
