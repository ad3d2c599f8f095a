// Lossless JPEG transforms: every turn on every sampling gives the turned
// picture with the file's quantisation, an edge of partial blocks that would
// move or a crop off the block grid is refused, and the markers, EXIF
// orientation and resolution come out as a new file must carry them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_transform.h"
#include "imaging/codecs/orientation.h"
#include "imaging/file.h"
#include "imaging/ops/crop.h"
#include "imaging/parallel.h"
#include "support/test_support.h"

namespace {

using imaging::Box;
using imaging::Bytes;
using imaging::Mode;
using imaging::RasterImage;
using imaging::jpeg::LosslessStep;
using imaging::jpeg::Turn;
using imaging::jpeg::transform_losslessly;

std::filesystem::path fs_path_of_crasher(const char* name) {
    return std::filesystem::path(ORVELLE_SOURCE_DIR) / "tests/fixtures/crashers" / name;
}

RasterImage decoded(const Bytes& file) { return imaging::jpeg::decode_jpeg(file, imaging::jpeg::Decoder::LibjpegOnly); }

int difference(const RasterImage& a, const RasterImage& b) {
    return test_support::max_rgba_difference(test_support::rgba_bytes(a), test_support::rgba_bytes(b));
}

struct FileTables {
    std::vector<std::array<std::uint16_t, 64>> quant;  // per component, natural order
    std::vector<std::pair<int, int>> sampling;
};

// libjpeg reading `file`, its header read.
struct Reader {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};

    explicit Reader(const Bytes& file) {
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
    }
    ~Reader() { jpeg_destroy_decompress(&cinfo); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
};

FileTables tables_of(const Bytes& file) {
    Reader reader(file);
    jpeg_decompress_struct& cinfo = reader.cinfo;
    FileTables out;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        std::array<std::uint16_t, 64> table{};
        std::copy_n(cinfo.quant_tbl_ptrs[component.quant_tbl_no]->quantval, 64, table.begin());
        out.quant.push_back(table);
        out.sampling.emplace_back(component.h_samp_factor, component.v_samp_factor);
    }
    return out;
}

std::array<std::uint16_t, 64> transposed(const std::array<std::uint16_t, 64>& table) {
    std::array<std::uint16_t, 64> out{};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) out[std::size_t(u * 8 + v)] = table[std::size_t(v * 8 + u)];
    return out;
}

bool quarter_turn(int orientation) { return orientation >= 5; }

struct Layout {
    const char* name;
    Mode mode;
    int luma_h, luma_v;
    int tolerance;  // chroma upsampled the other way round differs by a few levels
};

const Layout kLayouts[] = {
    // Transposed blocks go through the inverse DCT's two passes the other way round.
    {"grey", Mode::L, 1, 1, 2},  {"4:4:4", Mode::RGB, 1, 1, 2}, {"4:2:2", Mode::RGB, 2, 1, 3},
    {"4:4:0", Mode::RGB, 1, 2, 3}, {"4:2:0", Mode::RGB, 2, 2, 3},
};

TEST(JpegTransform, EveryTurnOfEverySamplingIsTheTurnedPictureWithTheFilesTables) {
    for (const Layout& layout : kLayouts) {
        // Whole iMCUs both ways, and not square.
        const Bytes file = imaging::jpeg::encode_sampled(test_support::photo_like_image(layout.mode, 96, 64), layout.luma_h, layout.luma_v, 0);
        const RasterImage picture = decoded(file);
        const FileTables before = tables_of(file);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(layout.name) + ", turn " + std::to_string(orientation));
            const LosslessStep steps[] = {Turn{orientation}};
            const std::optional<Bytes> turned = transform_losslessly(file, steps, std::nullopt);
            ASSERT_TRUE(turned);
            EXPECT_LE(difference(decoded(*turned), imaging::apply_orientation(picture, orientation)), layout.tolerance);
            const FileTables after = tables_of(*turned);
            ASSERT_EQ(after.quant.size(), before.quant.size());
            for (std::size_t c = 0; c < before.quant.size(); ++c) {
                const auto [h, v] = before.sampling[c];
                EXPECT_EQ(after.quant[c], quarter_turn(orientation) ? transposed(before.quant[c]) : before.quant[c]);
                EXPECT_EQ(after.sampling[c], quarter_turn(orientation) ? std::pair(v, h) : std::pair(h, v));
            }
            // Optimised Huffman tables; the input has the standard ones.
            EXPECT_LE(double(turned->size()), 1.05 * double(file.size()));
        }
    }
}

TEST(JpegTransform, PartialEdgeBlocksMayOnlyStayAtTheRightAndBottom) {
    // 4:2:0 blocks cover 16 x 16 pixels: 48 wide is whole, 36 high is not.
    const Bytes file = imaging::jpeg::encode_sampled(test_support::photo_like_image(Mode::RGB, 48, 36), 2, 2, 0);
    const RasterImage picture = decoded(file);
    struct Case {
        int orientation;
        bool lossless;
    };
    const Case cases[] = {{2, true}, {3, false}, {4, false}, {5, true}, {6, false}, {7, false}, {8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("turn " + std::to_string(c.orientation));
        const LosslessStep steps[] = {Turn{c.orientation}};
        const std::optional<Bytes> turned = transform_losslessly(file, steps, std::nullopt);
        ASSERT_EQ(turned.has_value(), c.lossless);
        if (turned) {
            EXPECT_LE(difference(decoded(*turned), imaging::apply_orientation(picture, c.orientation)), 3);
        }
    }
}

TEST(JpegTransform, CropsOnTheBlockGridAreLosslessAndOthersAreRefused) {
    // Chroma at half resolution is upsampled from the new edges' own blocks
    // instead of their old neighbours, so pixels along a cut differ more.
    const Layout layouts[] = {{"4:4:4", Mode::RGB, 1, 1, 2}, {"4:2:0", Mode::RGB, 2, 2, 8}};
    for (const Layout& layout : layouts) {
        const Bytes file = imaging::jpeg::encode_sampled(test_support::photo_like_image(Mode::RGB, 50, 48), layout.luma_h, layout.luma_v, 0);
        const RasterImage picture = decoded(file);
        struct Case {
            const char* name;
            std::vector<LosslessStep> steps;
            std::optional<RasterImage> expected;  // absent: refused
        };
        const Case cases[] = {
            {"on the grid, any size", {Box{16, 16, 45, 37}}, imaging::crop(picture, {16, 16, 45, 37})},
            {"left off the grid", {Box{4, 0, 40, 32}}, std::nullopt},
            {"reaching outside", {Box{0, 0, 51, 48}}, std::nullopt},
            {"empty", {Box{16, 16, 16, 32}}, std::nullopt},
            // Rotating anticlockwise moves the partial right edge to the top...
            {"turn with a partial edge", {Turn{8}}, std::nullopt},
            // ... unless a crop has cut it off first.
            {"cut, then turned", {Box{0, 0, 48, 48}, Turn{8}},
             imaging::apply_orientation(imaging::crop(picture, {0, 0, 48, 48}), 8)},
            // A crop after a turn is in the turned picture's coordinates.
            {"turned, then cut", {Turn{6}, Box{16, 0, 48, 32}},
             imaging::crop(imaging::apply_orientation(picture, 6), {16, 0, 48, 32})},
            {"flipped top to bottom, then cut", {Turn{4}, Box{0, 0, 32, 32}},
             imaging::crop(imaging::apply_orientation(picture, 4), {0, 0, 32, 32})},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(layout.name) + ", " + c.name);
            const std::optional<Bytes> out = transform_losslessly(file, c.steps, std::nullopt);
            ASSERT_EQ(out.has_value(), c.expected.has_value());
            if (!out) continue;
            const RasterImage got = decoded(*out);
            ASSERT_EQ(got.width(), c.expected->width());
            ASSERT_EQ(got.height(), c.expected->height());
            EXPECT_LE(difference(got, *c.expected), layout.tolerance);
        }
    }
}

TEST(JpegTransform, TwoTurnsMakeTheTurnThatDoesBoth) {
    const RasterImage image = test_support::pattern_image(Mode::L, 3, 2);
    for (int a = 1; a <= 8; ++a)
        for (int b = 1; b <= 8; ++b) {
            SCOPED_TRACE(std::to_string(a) + " then " + std::to_string(b));
            const int both = imaging::jpeg::then(Turn{a}, Turn{b}).orientation;
            EXPECT_TRUE(imaging::apply_orientation(imaging::apply_orientation(image, a), b)
                            .same_pixels(imaging::apply_orientation(image, both)));
        }
}

// `file` with these segments right after its start-of-image marker.
Bytes with_segments(const Bytes& file, const std::vector<std::pair<std::uint8_t, std::string>>& segments) {
    Bytes out(file.begin(), file.begin() + 2);
    for (const auto& [marker, payload] : segments) {
        const std::size_t length = payload.size() + 2;
        out.insert(out.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
        out.insert(out.end(), payload.begin(), payload.end());
    }
    out.insert(out.end(), file.begin() + 2, file.end());
    return out;
}

std::string segment_payload(const Bytes& file, std::uint8_t marker, const std::string& starting) {
    for (std::size_t p = 2; p + 4 <= file.size() && file[p] == 0xFF && file[p + 1] != 0xDA;) {
        const std::size_t length = std::size_t(file[p + 2]) << 8 | file[p + 3];
        const std::string payload(file.begin() + std::ptrdiff_t(p + 4), file.begin() + std::ptrdiff_t(p + 2 + length));
        if (file[p + 1] == marker && payload.rfind(starting, 0) == 0) return payload;
        p += 2 + length;
    }
    return {};
}

Bytes exif_with_orientation(int orientation) {
    // Little-endian TIFF with one IFD0 entry: Orientation.
    Bytes blob{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
               std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    return blob;
}

TEST(JpegTransform, KeepsTheMarkersAndSetsThePictureUprightWithOrientationOne) {
    const Bytes plain = imaging::jpeg::encode_sampled(test_support::photo_like_image(Mode::RGB, 64, 48), 2, 2, 0);
    const Bytes exif = exif_with_orientation(6);
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
    const Bytes file = with_segments(plain, {{0xE1, std::string(exif.begin(), exif.end())}, {0xE1, xmp},
                                             {0xFE, "a comment"}, {0xED, "Photoshop 3.0 IPTC"}});
    const RasterImage upright = decoded(file);  // the decoder turns it by its EXIF
    ASSERT_EQ(upright.width(), 48);

    const LosslessStep steps[] = {Turn{2}};
    const std::optional<Bytes> out = transform_losslessly(file, steps, imaging::NumberPair{300, 150});
    ASSERT_TRUE(out);
    const RasterImage got = decoded(*out);
    EXPECT_LE(difference(got, imaging::apply_orientation(upright, 2)), 3);
    const std::string exif_out = segment_payload(*out, 0xE1, std::string("Exif\0\0", 6));
    EXPECT_EQ(imaging::exif::orientation(Bytes(exif_out.begin(), exif_out.end())), 1);
    EXPECT_EQ(segment_payload(*out, 0xE1, "http://ns.adobe.com/xap/1.0/"), xmp);
    EXPECT_EQ(segment_payload(*out, 0xFE, "a comment"), "a comment");
    EXPECT_EQ(segment_payload(*out, 0xED, "Photoshop"), "Photoshop 3.0 IPTC");
    const auto dpi = std::get<imaging::NumberPair>(imaging::jpeg::read_jpeg_header(*out).info.at("dpi"));
    EXPECT_EQ(dpi.first.as_double(), 300);
    EXPECT_EQ(dpi.second.as_double(), 150);
}

TEST(JpegTransform, ProgressiveAndRestartFilesAreTurnedToo) {
    const Bytes files[] = {
        imaging::jpeg::encode_sampled(test_support::photo_like_image(Mode::RGB, 64, 32), 2, 2, 1),
        test_support::read_file(test_support::corpus_dir() / "peer-suite/images/jpg/progressive/cat.jpg"),
    };
    for (const Bytes& file : files) {
        const LosslessStep steps[] = {Turn{3}};
        const std::optional<Bytes> out = transform_losslessly(file, steps, std::nullopt);
        ASSERT_TRUE(out);
        EXPECT_LE(difference(decoded(*out), imaging::apply_orientation(decoded(file), 3)), 3);
    }
}

// Found by the fuzzer: libjpeg decodes coefficients past the 10 bits of
// 8-bit baseline data, but its encoder has no code for them and would write
// a broken file; such a file takes the decode path.
TEST(JpegTransform, CoefficientsPastBaselineRangeAreLeftToTheDecodePath) {
    const Bytes file = test_support::read_file(fs_path_of_crasher("jpeg-transform-ac-past-10-bits"));
    ASSERT_NO_THROW(decoded(file));
    const LosslessStep steps[] = {Turn{3}};
    EXPECT_FALSE(transform_losslessly(file, steps, std::nullopt));
    // The same picture with its coefficients in range is turned.
    const LosslessStep none[] = {Turn{1}};
    const std::optional<Bytes> plain = transform_losslessly(
        imaging::jpeg::encode_sampled(decoded(file), 1, 1, 0), none, std::nullopt);
    EXPECT_TRUE(plain);
}

TEST(JpegTransform, ADamagedFileFailsAsDecodingDoes) {
    Bytes file = imaging::jpeg::encode_sampled(test_support::photo_like_image(Mode::RGB, 64, 32), 1, 1, 0);
    file.resize(file.size() / 2);
    const LosslessStep steps[] = {Turn{6}};
    EXPECT_THROW(transform_losslessly(file, steps, std::nullopt), imaging::Error);
}

// Large enough for the parallel decoder and many bands: the file must not
// depend on the cores that made it (decoded by libjpeg on one).
TEST(JpegTransform, TheFileIsTheSameOnAnyNumberOfCores) {
    const Bytes file = imaging::jpeg::encode_sampled(test_support::photo_like_image(Mode::RGB, 1280, 1024), 2, 2, 0);
    const LosslessStep steps[] = {Turn{6}};
    const std::optional<Bytes> many = transform_losslessly(file, steps, std::nullopt);
    std::optional<Bytes> one;
    {
        const imaging::ThreadBudget single(1);
        one = transform_losslessly(file, steps, std::nullopt);
    }
    ASSERT_TRUE(many && one);
    EXPECT_EQ(*many, *one);
    EXPECT_LE(difference(decoded(*many), imaging::apply_orientation(decoded(file), 6)), 3);
}

}  // namespace

namespace {

// A file's coefficients as libjpeg reads them: per component, its blocks
// that hold the picture, row by row; and the warnings libjpeg gave on them.
struct Coefficients {
    std::vector<int> columns, rows;
    std::vector<std::vector<std::array<JCOEF, 64>>> blocks;
    long warnings = 0;
};

Coefficients coefficients_of(const Bytes& file) {
    Reader reader(file);
    jpeg_decompress_struct& cinfo = reader.cinfo;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    Coefficients out;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        out.columns.push_back(int(component.width_in_blocks));
        out.rows.push_back(int(component.height_in_blocks));
        out.blocks.emplace_back();
        for (JDIMENSION r = 0; r < component.height_in_blocks; ++r) {
            JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], r, 1, FALSE);
            for (JDIMENSION x = 0; x < component.width_in_blocks; ++x) {
                std::array<JCOEF, 64> block{};
                std::copy_n(row[0][x], 64, block.begin());
                out.blocks.back().push_back(block);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    out.warnings = reader.errors.num_warnings;
    return out;
}

// What turn `orientation` makes of the source's coefficients, worked out
// block by block here: the output's grid is the source's, transposed and
// mirrored, and inside a block a transpose swaps the frequencies and a
// mirror negates the odd ones along its axis. The mirrored sides must be
// whole blocks.
bool turned_exactly(const Coefficients& source, const Coefficients& out, int orientation) {
    const bool transpose = orientation >= 5;
    const bool mirror_x = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const bool mirror_y = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    for (std::size_t c = 0; c < source.blocks.size(); ++c) {
        const int width = transpose ? source.rows[c] : source.columns[c];
        const int height = transpose ? source.columns[c] : source.rows[c];
        if (out.columns[c] != width || out.rows[c] != height) return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int u = mirror_x ? width - 1 - x : x, v = mirror_y ? height - 1 - y : y;
                const int from_x = transpose ? v : u, from_y = transpose ? u : v;
                const auto& from = source.blocks[c][std::size_t(from_y * source.columns[c] + from_x)];
                const auto& block = out.blocks[c][std::size_t(y * width + x)];
                for (int fv = 0; fv < 8; ++fv)
                    for (int fu = 0; fu < 8; ++fu) {
                        const int negated = ((mirror_x && fu % 2) != (mirror_y && fv % 2)) ? -1 : 1;
                        const JCOEF expected = JCOEF(negated * from[std::size_t(transpose ? fu * 8 + fv : fv * 8 + fu)]);
                        if (block[std::size_t(fv * 8 + fu)] != expected) return false;
                    }
            }
    }
    return true;
}

// Over a megapixel, so that the scan is indexed and decoded on the cores and
// written in many bands joined at restart markers, on the cores and on one:
// every block is the source's, moved, and libjpeg reads the file without a
// warning. The second picture's sides cut MCUs, so that the output's right
// and bottom MCUs are filled past the picture.
TEST(JpegTransform, LargeFilesAreTheirCoefficientsMovedExactly) {
    struct Case {
        const char* name;
        Mode mode;
        int luma_h, luma_v;
        int width, height;
        std::vector<int> orientations;
    };
    const std::vector<int> every = {2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"4:2:0 whole", Mode::RGB, 2, 2, 1280, 1024, every}, {"4:2:0 cut", Mode::RGB, 2, 2, 1240, 1000, {1, 5}},
        {"4:2:2 cut", Mode::RGB, 2, 1, 1240, 1000, {5}},      {"4:4:0 cut", Mode::RGB, 1, 2, 1240, 1000, {5}},
        {"4:4:4 whole", Mode::RGB, 1, 1, 1280, 1024, {6}},    {"grey cut", Mode::L, 1, 1, 1244, 1004, {5}},
    };
    for (const Case& c : cases) {
        const Bytes file = imaging::jpeg::encode_sampled(test_support::photo_like_image(c.mode, c.width, c.height),
                                                         c.luma_h, c.luma_v, 0);
        const Coefficients source = coefficients_of(file);
        for (const int orientation : c.orientations)
            for (const int threads : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + ", turn " + std::to_string(orientation) +
                             (threads ? ", one thread" : ", every thread"));
                const LosslessStep steps[] = {Turn{orientation}};
                std::optional<Bytes> turned;
                {
                    std::optional<imaging::ThreadBudget> budget;
                    if (threads) budget.emplace(threads);
                    turned = transform_losslessly(file, steps, std::nullopt);
                }
                ASSERT_TRUE(turned);
                const Coefficients out = coefficients_of(*turned);
                EXPECT_EQ(out.warnings, 0);
                EXPECT_TRUE(turned_exactly(source, out, orientation));
            }
    }
}

}  // namespace
