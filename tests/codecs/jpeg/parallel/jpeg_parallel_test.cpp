// The parallel JPEG decoder gives libjpeg's bytes exactly, on every layout it
// takes, wherever its parts split the data; everything else, and every
// damaged file, goes to libjpeg and ends as libjpeg ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_scan_layout.h"
#include "imaging/error.h"
#include "support/test_support.h"

namespace {

using imaging::Bytes;
using imaging::RasterImage;
using imaging::jpeg::Decoder;
using imaging::jpeg::decode_jpeg;

// The sampling factors set the MCU's size in pixels, 8h x 8v: 8 x 8 for grey and 4:4:4, 16 x 8 for
// 4:2:2, 8 x 16 for 4:4:0 and 16 x 16 for 4:2:0.
struct Layout {
    int components;  // 1 grey, 3 YCbCr
    int h, v;        // luma sampling; chroma 1 x 1
};
constexpr Layout kGrey{1, 1, 1}, k444{3, 1, 1}, k422{3, 2, 1}, k420{3, 2, 2}, k440{3, 1, 2};

enum class Content { Smooth, Busy };

// One file to encode and the number of parts to decode it in. A `restart_interval` of 0 writes no
// restart markers.
struct Fixture {
    const char* name;
    Layout layout;
    int width, height;
    int quality;
    unsigned restart_interval;  // in MCUs
    bool optimized_tables;
    Content content;
    int parts;
};

// Photograph-like: gradients with a little noise and a hard edge.
std::uint8_t smooth(int x, int y, int band, int width) {
    // The shift keeps the top 5 bits of the 32-bit product mix, 0..31; the 16 taken off below
    // centres it on -16..15. Unsigned arithmetic lets the products wrap.
    const unsigned noise = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(band) * 97u) >> 27;
    // An image one pixel wide has no edge, as x = 0 is not past 0.
    const int edge = x > width / 2 ? 90 : 0;
    // For x = 10, y = 5, band = 1 and width = 20 the noise is 5 and the edge 0, so the sample is
    // 30 + 10 + 50 + 5 - 16 = 79. The clamp matters in wider images, where the gradient runs well
    // past 255 and would wrap to dark.
    return std::uint8_t(std::clamp(x * 3 + y * 2 + band * 50 + edge + int(noise) - 16, 0, 255) & 255);
}

// Compresses the fixture in memory with libjpeg itself, so the input does not depend on the code
// under test. The standard error manager exits the process on a fatal error, so a fixture libjpeg
// refuses ends the whole test program.
Bytes encode(const Fixture& f) {
    const imaging::Mode mode = f.layout.components == 1 ? imaging::Mode::L : imaging::Mode::RGB;
    const RasterImage busy = test_support::pattern_image(mode, f.width, f.height);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and replaces it as the data grows;
    // `out` and `size` are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(f.width);
    cinfo.image_height = JDIMENSION(f.height);
    cinfo.input_components = f.layout.components;
    cinfo.in_color_space = f.layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space set first, and resets the tables, sampling factors and restart
    // interval, so the fixture's own settings have to come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    cinfo.optimize_coding = f.optimized_tables;
    cinfo.restart_interval = f.restart_interval;
    // Only the first component is changed: the defaults already give both chroma components 1 x 1.
    cinfo.comp_info[0].h_samp_factor = f.layout.h;
    cinfo.comp_info[0].v_samp_factor = f.layout.v;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(std::size_t(f.width * f.layout.components));
    // jpeg_write_scanlines advances next_scanline, which ends the loop; jpeg_finish_compress
    // reports an error if rows are still missing.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < f.width; ++x)
            for (int b = 0; b < f.layout.components; ++b)
                row[std::size_t(x * f.layout.components + b)] =
                    f.content == Content::Smooth ? smooth(x, y, b, f.width)
                                                 : busy.const_row(y)[x * f.layout.components + b];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Writes out the last bits and the end marker, so it must come before `out` is read.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the memory destination's buffer: the bytes are
    // copied first, then the buffer is freed here.
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Mode and size are asserted first, so that the loops below index both images within the same
// bounds. A failed ASSERT leaves only this helper; the calling test goes on.
void expect_same_pixels(const RasterImage& expected, const RasterImage& actual) {
    ASSERT_EQ(expected.mode(), actual.mode());
    ASSERT_EQ(expected.width(), actual.width());
    ASSERT_EQ(expected.height(), actual.height());
    for (int y = 0; y < expected.height(); ++y)
        for (std::size_t i = 0; i < expected.row_bytes(); ++i)
            ASSERT_EQ(expected.const_row(y)[i], actual.const_row(y)[i])
                << "row " << y << ", byte " << i << " of " << expected.row_bytes();
}

// The sizes are picked against the MCU. At 64 x 17 in 4:2:0 the second MCU row holds one real row;
// 5 pixels across give 3 chroma samples, just enough for libjpeg's smooth upsampling, which needs
// more than 2; 90 x 20 in 4:4:4 has 3 MCU rows for 8 parts; 203 x 157 in 4:4:4 has 26 x 20 = 520
// MCUs, so a ninth is about 58, far less than the restart interval of 300.
constexpr Fixture kFixtures[] = {
    {"grey 1x1", kGrey, 1, 1, 95, 0, false, Content::Smooth, 1},
    {"4:4:4 1x1", k444, 1, 1, 95, 0, false, Content::Smooth, 1},
    {"grey odd size", kGrey, 37, 29, 90, 0, false, Content::Smooth, 3},
    {"4:4:4 odd size", k444, 37, 29, 95, 0, false, Content::Smooth, 3},
    {"4:2:2 odd size", k422, 37, 29, 95, 0, false, Content::Smooth, 3},
    {"4:2:0 odd size", k420, 37, 29, 95, 0, false, Content::Smooth, 3},
    {"4:4:0 one column", k440, 1, 3, 95, 0, false, Content::Smooth, 1},
    {"4:4:0 odd size", k440, 37, 29, 95, 0, false, Content::Smooth, 3},
    {"4:4:0 q100 busy, a restart every 3 MCUs", k440, 61, 45, 100, 3, false, Content::Busy, 4},
    {"4:2:0 narrowest interpolated chroma", k420, 5, 3, 95, 0, false, Content::Smooth, 1},
    {"4:2:0 wide rows", k420, 1091, 18, 95, 0, false, Content::Busy, 2},
    {"4:2:0 one row past the MCU", k420, 64, 17, 95, 0, false, Content::Smooth, 2},
    {"4:2:2 q100 busy", k422, 61, 45, 100, 0, false, Content::Busy, 4},
    {"4:2:0 q100 busy", k420, 61, 45, 100, 0, false, Content::Busy, 4},
    {"4:4:4 q50 busy", k444, 61, 45, 50, 0, false, Content::Busy, 4},
    {"grey q100 busy, optimised tables", kGrey, 61, 45, 100, 0, true, Content::Busy, 4},
    {"4:2:0 optimised tables", k420, 203, 157, 85, 0, true, Content::Smooth, 5},
    {"4:2:0 split mid-MCU in many parts", k420, 203, 157, 95, 0, false, Content::Smooth, 13},
    {"4:4:4 more parts than MCU rows", k444, 90, 20, 95, 0, false, Content::Smooth, 8},
    {"4:2:0 a restart every MCU", k420, 75, 49, 95, 1, false, Content::Smooth, 4},
    {"4:2:2 a restart every 7 MCUs", k422, 75, 49, 95, 7, false, Content::Busy, 3},
    {"grey restarts not at row starts", kGrey, 75, 49, 95, 5, false, Content::Smooth, 6},
    {"4:4:4 one restart interval longer than a part", k444, 203, 157, 95, 300, false, Content::Smooth, 9},
};

TEST(JpegParallel, GivesLibjpegsBytesOnEveryLayoutAndSplit) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Bytes bytes = encode(f);
        const RasterImage expected = decode_jpeg(bytes, Decoder::LibjpegOnly);
        // Without this flag a silent fall back to libjpeg would compare libjpeg with itself and
        // pass.
        bool parallel = false;
        const RasterImage actual = decode_jpeg(bytes, Decoder::Parallel, f.parts, &parallel);
        EXPECT_TRUE(parallel) << "the parallel decoder gave the file to libjpeg";
        expect_same_pixels(expected, actual);
        EXPECT_EQ(expected.info(), actual.info());
    }
}

// Every component's blocks as libjpeg's coefficient arrays hold them, rows
// rounded up to whole MCUs, or from the parallel decoder in `parts`.
std::vector<std::vector<JCOEF>> coefficients(const Bytes& bytes, int parts) {
    // With the standard error manager a fatal error exits the process, so this helper is for
    // intact files only.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Fills in the components' sizes and leaves the source's read position just after the SOS
    // header, at the first byte of entropy-coded data; the branch for parts relies on both.
    jpeg_read_header(&cinfo, TRUE);
    std::vector<std::vector<JCOEF>> out(std::size_t(cinfo.num_components));
    std::array<std::size_t, 3> columns{}, rows{};
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        // Luma 37 pixels wide in 4:2:0 takes 5 blocks, rounded up to 6 for h = 2; chroma takes 3
        // and stays 3. Both then cover the same 3 MCUs, and the padding blocks are compared too.
        const auto round_up = [](unsigned n, int m) { return (std::size_t(n) + std::size_t(m) - 1) / std::size_t(m) * std::size_t(m); };
        columns[std::size_t(c)] = round_up(component.width_in_blocks, component.h_samp_factor);
        rows[std::size_t(c)] = round_up(component.height_in_blocks, component.v_samp_factor);
        // Sized in full, and zeroed, before pointers to its rows are taken below; a later resize
        // would leave them dangling.
        out[std::size_t(c)].resize(columns[std::size_t(c)] * rows[std::size_t(c)] * 64);
    }
    if (parts > 0) {
        imaging::jpeg::ScanTables tables;
        const auto layout = imaging::jpeg::parallel_layout(cinfo, tables);
        const auto data = imaging::jpeg::read_entropy_data(
            std::span(bytes).subspan(std::size_t(cinfo.src->next_input_byte - bytes.data())), cinfo.restart_interval != 0);
        // This check does not stop the function, so the one below tests both again before it
        // dereferences them.
        EXPECT_TRUE(layout && data);
        imaging::jpeg::CoefficientRows starts;
        for (std::size_t c = 0; c < out.size(); ++c)
            for (std::size_t r = 0; r < rows[c]; ++r) starts[c].push_back(out[c].data() + r * columns[c] * 64);
        EXPECT_TRUE(layout && data && imaging::jpeg::decode_coefficients_in_parallel(*layout, *data, starts, parts));
    } else {
        // Decodes the entropy-coded data without the inverse DCT. The arrays belong to `cinfo`, so
        // their contents are copied out before it is destroyed.
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
        for (std::size_t c = 0; c < out.size(); ++c)
            for (std::size_t r = 0; r < rows[c]; ++r) {
                // Asks for one block row at a time, read-only (FALSE). The blocks of a row lie one
                // after another, 64 coefficients each, so a single copy takes the row.
                JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                                JDIMENSION(r), 1, FALSE);
                std::copy_n(row[0][0], columns[c] * 64, out[c].data() + r * columns[c] * 64);
            }
    }
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Compares before the inverse DCT, upsampling and colour conversion, so a failure here points to
// the entropy decoding; 0 parts selects libjpeg's own arrays.
TEST(JpegParallel, GivesLibjpegsCoefficientsOnEveryLayoutAndSplit) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Bytes bytes = encode(f);
        EXPECT_EQ(coefficients(bytes, f.parts), coefficients(bytes, 0));
    }
}

// The outcome of one decode: the pixels, or the error's message.
struct Outcome {
    std::string error;
    RasterImage image;
};

// Only imaging::Error becomes an outcome; another exception escapes and fails the test. Whether
// the parallel decoder handed the file over is not asked, since both routes must end alike.
Outcome outcome(const Bytes& bytes, Decoder decoder, int parts = 0) {
    try {
        return {"", decode_jpeg(bytes, decoder, parts)};
    } catch (const imaging::Error& e) {
        return {e.what(), {}};
    }
}

// Inserts `count` fill bytes 0xFF before the first 0xFF pair from `from` on
// whose second byte `second` accepts.
template <class Accepts>
void fill_before(Bytes& bytes, std::size_t from, Accepts second, std::size_t count) {
    // Stops one short of the end, as the pair's second byte is read too.
    for (std::size_t i = from; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && second(bytes[i + 1])) {
            // With a count of 1, FF 00 becomes FF FF 00. The insertion shifts the bytes after it,
            // so the search ends here.
            bytes.insert(bytes.begin() + std::ptrdiff_t(i), count, 0xFF);
            return;
        }
    // FAIL returns without a value, which is why this function is void and edits the bytes in
    // place.
    FAIL() << "no such 0xFF pair in the scan";
}

bool is_stuffed(std::uint8_t second) { return second == 0x00; }
// The eight restart markers, RST0 to RST7.
bool is_restart(std::uint8_t second) { return second >= 0xD0 && second <= 0xD7; }

// Each name in `how` selects one edit; a name that matches none returns the file unchanged.
Bytes damaged(Bytes bytes, const char* how) {
    // The scan's data starts after the last SOS marker's header.
    std::size_t sos = 0;
    // Keeps the last match. Inside entropy-coded data 0xFF is followed by 0x00 or a restart
    // marker, so the data itself cannot match.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) sos = i;
    // The header's two-byte length, high byte first, counts itself but not the marker. For one
    // component it is 8, so the data starts at sos + 10.
    const std::size_t data = sos + 2 + (std::size_t(bytes[sos + 2]) << 8 | bytes[sos + 3]);
    const std::size_t middle = data + (bytes.size() - data) / 2;
    // Far enough from the end for libjpeg's fast Huffman path, which leaves
    // the last few kB to its slow one.
    const std::size_t early = data + (bytes.size() - data) / 4;
    const std::string what = how;
    if (what == "a fill byte before a stuffed 0xFF00") fill_before(bytes, early, is_stuffed, 1);
    if (what == "fill bytes before a stuffed 0xFF00") fill_before(bytes, early, is_stuffed, 5);
    if (what == "fill bytes before a restart marker") fill_before(bytes, early, is_restart, 3);
    // The last two bytes are the end marker FF D9, so the edits that use end() - 2 work just ahead
    // of it.
    if (what == "fill bytes before the end marker") bytes.insert(bytes.end() - 2, 3, 0xFF);
    if (what == "truncated") bytes.resize(middle);
    if (what == "no end marker") bytes.resize(bytes.size() - 2);
    if (what == "stray marker") bytes.insert(bytes.begin() + std::ptrdiff_t(middle), {0xFF, 0xC4});
    // The source used for this case has no restart interval, so no restart marker belongs in its
    // data.
    if (what == "restart out of order") bytes.insert(bytes.begin() + std::ptrdiff_t(middle), {0xFF, 0xD5});
    // Bytes of 0xFF stay, but a stuffed 0x00 after one becomes 0x5A, which turns the pair into a
    // marker code.
    if (what == "flipped bits")
        for (std::size_t i = middle; i < middle + 24; ++i)
            if (bytes[i] != 0xFF) bytes[i] = std::uint8_t(bytes[i] ^ 0x5A);
    if (what == "ones") std::fill(bytes.begin() + std::ptrdiff_t(middle), bytes.end() - 2, 0xFF);
    if (what == "data after the scan") bytes.insert(bytes.end() - 2, {0x12, 0x34});
    if (what == "an AC run ending at 64") {
        // One block with the standard tables: DC difference 0 (00), three
        // runs of sixteen zeros (11111111001 each) reach coefficient 49, then
        // run 15 size 1 (1111111111110101, value bit 1) puts a value at 64,
        // past the last one; libjpeg's zig-zag table has spare entries for
        // that, and the byte after each 0xFF is the stuffed 0x00.
        const Bytes scan{0x3F, 0xCF, 0xF9, 0xFF, 0x00, 0x3F, 0xFE, 0xBF};
        // Everything between the SOS header and the end marker is replaced. The block takes 2 + 33
        // + 17 = 52 bits, filled up with four ones to 7 bytes; the stuffed 0x00 makes 8.
        bytes.erase(bytes.begin() + std::ptrdiff_t(data), bytes.end() - 2);
        bytes.insert(bytes.begin() + std::ptrdiff_t(data), scan.begin(), scan.end());
    }
    return bytes;
}

// `how` is both the trace's label and the key that damaged() compares, so the two spellings must
// agree.
struct Damage {
    const char* how;
    Fixture source;
    bool libjpeg_decodes;  // with no error, so that the case reaches the pixels
};

constexpr Fixture k420Source{"4:2:0", k420, 203, 157, 95, 0, false, Content::Smooth, 5};
// Dense data, with a stuffed 0xFF00 every few hundred bytes.
constexpr Fixture kBusySource{"4:2:0 busy", k420, 320, 240, 95, 0, false, Content::Busy, 4};
// 20 MCUs a row and 30 rows make 600 MCUs; a restart every 4 leaves 149 markers, so there are
// plenty past the first quarter, where the search for one starts.
constexpr Fixture kRestartSource{"4:2:2 busy, restarts", k422, 320, 240, 95, 4, false, Content::Busy, 4};
// A false last field only drops the demand that libjpeg succeed; it does not require an error.
constexpr Damage kDamages[] = {
    {"truncated", k420Source, false},
    {"no end marker", k420Source, false},
    {"stray marker", k420Source, false},
    {"restart out of order", k420Source, false},
    {"flipped bits", k420Source, false},
    {"ones", k420Source, false},
    {"data after the scan", k420Source, false},
    {"an AC run ending at 64", {"8 x 8 grey", kGrey, 8, 8, 75, 0, false, Content::Smooth, 1}, true},
    {"a fill byte before a stuffed 0xFF00", kBusySource, true},
    {"fill bytes before a stuffed 0xFF00", kBusySource, true},
    {"fill bytes before a restart marker", kRestartSource, true},
    {"fill bytes before the end marker", kBusySource, true},
};

TEST(JpegParallel, DamagedFilesEndAsLibjpegEndsThem) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.how);
        const Bytes file = damaged(encode(damage.source), damage.how);
        const Outcome expected = outcome(file, Decoder::LibjpegOnly);
        const Outcome actual = outcome(file, Decoder::Parallel, damage.source.parts);
        if (damage.libjpeg_decodes) {
            EXPECT_EQ(expected.error, "");
        }
        // The messages must be equal as well, so failing for a different reason counts as a
        // difference. Pixels are compared only when both decodes succeeded.
        EXPECT_EQ(expected.error, actual.error);
        if (expected.error.empty() && actual.error.empty()) expect_same_pixels(expected.image, actual.image);
    }
}

// A fuzzer's 4:2:0 file with a run of fill bytes before a stuffed 0xFF00,
// which libjpeg decodes without a warning, giving AC coefficients of -1 where
// skipping the fill bytes gives 0: in any number of parts, libjpeg's pixels.
TEST(JpegParallel, FillBytesFoundByTheFuzzerDecodeAsLibjpegDecodesThem) {
    const Bytes file = test_support::read_file(std::filesystem::path(ORVELLE_SOURCE_DIR) /
                                               "tests/fixtures/crashers/jpeg-fill-run-before-stuffed-ff00.jpg");
    const Outcome expected = outcome(file, Decoder::LibjpegOnly);
    // Checked first, as two equal errors would otherwise hide that no pixels were compared.
    ASSERT_EQ(expected.error, "");
    // One part has no split; the other counts move the splits to different places around the fill
    // bytes.
    for (const int parts : {1, 2, 4, 7}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        const Outcome actual = outcome(file, Decoder::Parallel, parts);
        ASSERT_EQ(actual.error, "");
        expect_same_pixels(expected.image, actual.image);
    }
}

TEST(JpegParallel, CorpusFilesDecodeAsLibjpegDecodesThem) {
    REQUIRE_CORPUS();
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test_support::corpus_dir())) {
        const std::string extension = entry.path().extension().string();
        // The comparison is case-sensitive, so a file ending in .JPG is passed over.
        if (extension != ".jpg" && extension != ".jpeg") continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        const Bytes bytes = test_support::read_file(entry.path());
        const Outcome expected = outcome(bytes, Decoder::LibjpegOnly);
        const Outcome actual = outcome(bytes, Decoder::Parallel, 4);
        // A corpus file may be damaged: then both decoders must give the same message, and there
        // are no pixels to compare.
        EXPECT_EQ(expected.error, actual.error);
        if (expected.error.empty() && actual.error.empty()) expect_same_pixels(expected.image, actual.image);
    }
    // A corpus directory without a matching file would otherwise pass with nothing compared.
    EXPECT_GT(files, 0) << "no JPEG file in the corpus";
}

}  // namespace
