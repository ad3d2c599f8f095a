// The image data of common PNG files is inflated and unfiltered directly while
// libpng reads the chunks around it. What that split must keep: data in any
// number of chunks, chunks after the data, and libpng's own answer for data
// that is not what the header promises.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/png/png_direct.h"
#include "imaging/codecs/png/png_idat.h"
#include "imaging/error.h"
#include "imaging/file.h"
#include "support/test_support.h"

using namespace imaging;
using testing::HasSubstr;

namespace {

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::uint32_t read32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& file) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = read32(&file[at]);
        chunks.push_back({std::string(file.begin() + std::ptrdiff_t(at + 4), file.begin() + std::ptrdiff_t(at + 8)),
                          {file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 8 + length)}});
        at += 12 + length;
    }
    return chunks;
}

std::vector<std::uint8_t> file_of(const std::vector<Chunk>& chunks) {
    std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Chunk& chunk : chunks) png::append_chunk(file, chunk.type, chunk.data);
    return file;
}

// The file's chunks with its image data as one zlib stream of `rows`, which
// the header may or may not match.
std::vector<Chunk> with_image_data(std::vector<Chunk> chunks, const std::vector<std::uint8_t>& rows) {
    uLongf size = compressBound(uLong(rows.size()));
    std::vector<std::uint8_t> stream(size);
    compress(stream.data(), &size, rows.data(), uLong(rows.size()));
    stream.resize(size);
    std::erase_if(chunks, [](const Chunk& c) { return c.type == "IDAT"; });
    chunks.insert(chunks.end() - 1, {"IDAT", stream});
    return chunks;
}

// Filter byte 0 and the row as it is, for every row of an 8-bit RGB image.
std::vector<std::uint8_t> unfiltered_rows(const RasterImage& image, int rows) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < rows; ++y) {
        out.push_back(0);
        const std::uint8_t* row = image.const_row(y % image.height());
        out.insert(out.end(), row, row + image.row_bytes());
    }
    return out;
}

RasterImage decode(const std::vector<std::uint8_t>& file) { return ImageFile::open_bytes(file).image(); }

}  // namespace

TEST(PngDirectImageData, DataSplitIntoChunksOfAnySizeWithMetadataAfterIt) {
    const RasterImage image = test_support::pattern_image(Mode::RGBA, 61, 23);
    std::vector<Chunk> chunks = chunks_of(png_codec().encode(image, {}));
    ASSERT_EQ(chunks[1].type, "IDAT");
    const std::vector<std::uint8_t> stream = chunks[1].data;
    chunks.erase(chunks.begin() + 1);
    // Pieces of 1 to 7 bytes, and an empty chunk among them.
    std::vector<Chunk> data{{"IDAT", {}}};
    for (std::size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece % 7 + 1)
        data.push_back({"IDAT", {stream.begin() + std::ptrdiff_t(at),
                                 stream.begin() + std::ptrdiff_t(std::min(stream.size(), at + piece))}});
    chunks.insert(chunks.begin() + 1, data.begin(), data.end());
    // EXIF may follow the image data; libpng still reads it there.
    const std::vector<std::uint8_t> tiff{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    chunks.insert(chunks.end() - 1, {"eXIf", tiff});

    const std::vector<std::uint8_t> file = file_of(chunks);
    const auto where = png::find_direct_image_data(file);
    ASSERT_TRUE(where) << "read without libpng's rows";
    RasterImage direct(Mode::RGBA, image.width(), image.height());
    ASSERT_TRUE(png::read_direct_image_data(file, *where, direct));
    EXPECT_TRUE(direct.same_pixels(image));

    const RasterImage back = decode(file);
    EXPECT_TRUE(back.same_pixels(image));
    ASSERT_TRUE(back.info().contains("exif"));
    const Bytes& exif = std::get<Bytes>(back.info().at("exif"));
    ASSERT_GE(exif.size(), tiff.size());
    EXPECT_TRUE(std::equal(tiff.begin(), tiff.end(), exif.end() - std::ptrdiff_t(tiff.size())));
}

TEST(PngDirectImageData, DataUnlikeTheHeaderGetsLibpngsAnswer) {
    const RasterImage image = test_support::pattern_image(Mode::RGB, 40, 30);
    const std::vector<Chunk> chunks = chunks_of(png_codec().encode(image, {}));

    // More rows than the header's: libpng ignores the rest.
    EXPECT_TRUE(decode(file_of(with_image_data(chunks, unfiltered_rows(image, 31)))).same_pixels(image));

    std::vector<std::uint8_t> short_rows = unfiltered_rows(image, 30);
    short_rows.pop_back();
    std::vector<std::uint8_t> bad_crc = file_of(chunks);
    bad_crc[bad_crc.size() - 12 - 1] ^= 1;  // the IDAT's CRC, before IEND
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        const char* message;  // a part of it
    };
    const Case cases[] = {
        {"one byte less than the header's rows", file_of(with_image_data(chunks, short_rows)), "PNG: "},
        {"an image data CRC that does not match", bad_crc, "CRC"},
    };
    for (const Case& c : cases) {
        try {
            decode(c.file);
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

TEST(PngDirectImageData, OnlyLayoutsStoredAsTheImageKeepsThemAreReadDirectly) {
    struct Case {
        const char* what;
        int depth, colour, interlace;
        bool transparency_chunk;
        bool direct;
    };
    const Case cases[] = {
        {"8-bit grey", 8, 0, 0, false, true},
        {"8-bit grey and alpha", 8, 4, 0, false, true},
        {"8-bit palette, with tRNS", 8, 3, 0, true, true},
        {"8-bit RGB", 8, 2, 0, false, true},
        {"8-bit RGBA", 8, 6, 0, false, true},
        {"RGB whose tRNS becomes alpha", 8, 2, 0, true, false},
        {"grey whose tRNS becomes alpha", 8, 0, 0, true, false},
        {"interlaced", 8, 2, 1, false, false},
        {"16-bit grey", 16, 0, 0, false, true},
        {"16-bit grey and alpha", 16, 4, 0, false, true},
        {"16-bit RGB", 16, 2, 0, false, true},
        {"16-bit RGBA", 16, 6, 0, false, true},
        {"16-bit grey whose tRNS becomes alpha", 16, 0, 0, true, false},
        {"16-bit interlaced", 16, 6, 1, false, false},
        {"4-bit palette", 4, 3, 0, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> header{0, 0, 0, 4, 0, 0, 0, 3, std::uint8_t(c.depth), std::uint8_t(c.colour), 0, 0,
                                         std::uint8_t(c.interlace)};
        std::vector<Chunk> chunks{{"IHDR", header}};
        if (c.transparency_chunk) chunks.push_back({"tRNS", {0, 0}});
        chunks.push_back({"IDAT", {0x78, 0x01}});
        chunks.push_back({"IEND", {}});
        EXPECT_EQ(png::find_direct_image_data(file_of(chunks)).has_value(), c.direct) << c.what;
    }
}

namespace {

// `rows` of 16-bit samples (`bands` a pixel) as a PNG's filtered lines, row y
// filtered with filter y % 5, as an encoder may choose them.
std::vector<std::uint8_t> filtered_16_bit_rows(const std::vector<std::vector<std::uint16_t>>& rows, int bands) {
    const std::size_t bpp = std::size_t(bands) * 2;
    std::vector<std::uint8_t> out, above;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<std::uint8_t> row;
        for (std::uint16_t v : rows[y]) row.insert(row.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        if (above.empty()) above.assign(row.size(), 0);
        const std::uint8_t filter = std::uint8_t(y % 5);
        out.push_back(filter);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predicted[] = {0, a, b, (a + b) / 2, paeth};
            out.push_back(std::uint8_t(row[i] - predicted[filter]));
        }
        above = row;
    }
    return out;
}

}  // namespace

// 16-bit samples are unfiltered at their own width (a pixel of 4 to 8 bytes
// back for Sub, Average and Paeth) and then narrowed: every value, under
// every filter, comes out as round(v * 255 / 65535); grey keeps its 16 bits.
TEST(PngDirectImageData, SixteenBitRowsUnderEveryFilterNarrowByRounding) {
    const struct Case {
        const char* what;
        int colour, bands;
        Mode mode;
    } cases[] = {
        {"grey", 0, 1, Mode::I16},
        {"grey and alpha", 4, 2, Mode::LA},
        {"RGB", 2, 3, Mode::RGB},
        {"RGBA", 6, 4, Mode::RGBA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every 16-bit value, shuffled (n * 40503 modulo 65536 takes each once)
        // into rows of 331 pixels, a prime, so that each value falls on every
        // band; at least five rows of each filter.
        const int width = 331;
        const std::size_t row_samples = std::size_t(width) * std::size_t(c.bands);
        std::vector<std::vector<std::uint16_t>> rows;
        for (std::uint32_t n = 0; n < 65536 || rows.size() < 25;) {
            std::vector<std::uint16_t> row;
            for (std::size_t i = 0; i < row_samples; ++i, ++n) row.push_back(std::uint16_t(n * 40503u));
            rows.push_back(row);
        }
        std::vector<std::uint8_t> header;
        for (std::uint32_t v : {std::uint32_t(width), std::uint32_t(rows.size())})
            for (int shift = 24; shift >= 0; shift -= 8) header.push_back(std::uint8_t(v >> shift));
        header.insert(header.end(), {16, std::uint8_t(c.colour), 0, 0, 0});
        const std::vector<std::uint8_t> file =
            file_of(with_image_data({{"IHDR", header}, {"IEND", {}}}, filtered_16_bit_rows(rows, c.bands)));
        ASSERT_TRUE(png::find_direct_image_data(file));

        const RasterImage image = decode(file);
        ASSERT_EQ(image.mode(), c.mode);
        ASSERT_EQ(image.height(), int(rows.size()));
        for (int y = 0; y < image.height(); ++y)
            for (std::size_t i = 0; i < row_samples; ++i) {
                const std::uint16_t v = rows[std::size_t(y)][i];
                if (c.mode == Mode::I16) {
                    std::uint16_t kept;
                    std::memcpy(&kept, image.const_row(y) + 2 * i, 2);
                    ASSERT_EQ(kept, v) << "row " << y << ", sample " << i;
                } else {
                    ASSERT_EQ(image.const_row(y)[i], std::lround(v * 255.0 / 65535)) << "row " << y << ", v " << v;
                }
            }
    }
}
