// Hostile inputs made at test time, each run through orvelle-cli's info, rgba
// and convert in a child process whose peak memory and time are measured:
// none may hold more than twice its picture's decoded size plus 256 MB, and
// each command must end within a generous time (the suite runs under
// sanitizers, which are several times slower than a release build).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "robustness/crafted_files.h"
#include "support/test_support.h"

namespace {

using crafted::append;
using crafted::Bytes;
using imaging::append_be32;
using imaging::append_le16;
using imaging::append_le32;

constexpr std::uint64_t kMiB = 1u << 20;

// ---- the inputs ------------------------------------------------------------

Bytes gif_header(std::uint16_t width, std::uint16_t height) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    append_le16(out, width);
    append_le16(out, height);
    append(out, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour global table
    return out;
}

void gif_image(Bytes& out, std::uint16_t width, std::uint16_t height, const Bytes& lzw_blocks) {
    out.push_back(0x2c);
    append_le16(out, 0);
    append_le16(out, 0);
    append_le16(out, width);
    append_le16(out, height);
    out.insert(out.end(), {0, 2});  // no local table; LZW code size 2
    append(out, lzw_blocks);
}

// Nearly a gigapixel, whose image data ends after one pixel.
Bytes damaged_gif_near_a_gigapixel() {
    Bytes out = gif_header(32767, 30000);
    gif_image(out, 32767, 30000, {0x02, 0x4c, 0x01, 0x00});  // clear, 0, end of information
    out.push_back(0x3b);
    return out;
}

Bytes gif_of_tiny_frames(int frames) {
    Bytes out = gif_header(100, 100);
    for (int i = 0; i < frames; ++i) gif_image(out, 1, 1, {0x02, 0x4c, 0x01, 0x00});
    out.push_back(0x3b);
    return out;
}

// A one-colour 8000 x 8000 palette picture: what a large real GIF decodes to.
Bytes large_palette_gif() {
    imaging::RasterImage picture(imaging::Mode::P, 8000, 8000);
    picture.set_palette({0, 0, 0, 255, 255, 255});
    return imaging::gif_codec().encode(picture, {});
}

// A RIFF chunk, padded to an even length.
void riff_chunk(Bytes& out, const char* fourcc, const Bytes& data) {
    out.insert(out.end(), fourcc, fourcc + 4);
    append_le32(out, std::uint32_t(data.size()));
    append(out, data);
    if (data.size() % 2) out.push_back(0);
}

void append_le24(Bytes& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)}); }

// An animation of `frames` 1 x 1 frames on a 1000 x 1000 canvas.
Bytes webp_of_tiny_frames(int frames) {
    imaging::RasterImage dot(imaging::Mode::RGB, 1, 1);  // a plain VP8 chunk, no VP8X
    const Bytes still = imaging::webp_codec().encode(dot, {});
    const Bytes bitstream(still.begin() + 12, still.end());  // the still's one chunk, after RIFF....WEBP
    Bytes vp8x{0x02, 0, 0, 0};  // animation
    append_le24(vp8x, 999);
    append_le24(vp8x, 999);
    Bytes body{'W', 'E', 'B', 'P'};
    riff_chunk(body, "VP8X", vp8x);
    riff_chunk(body, "ANIM", {0, 0, 0, 0, 0, 0});
    Bytes frame(16, 0);  // at 0, 0; width and height 1 (stored minus one); duration 0; flags 0
    append(frame, bitstream);
    for (int i = 0; i < frames; ++i) riff_chunk(body, "ANMF", frame);
    Bytes out{'R', 'I', 'F', 'F'};
    append_le32(out, std::uint32_t(body.size()));
    append(out, body);
    return out;
}

// The start of a progressive grey JPEG of `side` x `side` (a multiple of 8)
// with its tables: DC table 0 has one code, '0', for a zero difference; AC
// table 0 codes runs of empty blocks, '0' for an EOB14 and '10' for an EOB7.
Bytes progressive_jpeg_start(std::uint16_t side) {
    Bytes out{0xff, 0xd8};
    append(out, {0xff, 0xdb, 0, 67, 0});  // DQT: table 0, all ones
    out.resize(out.size() + 64, 1);
    append(out, {0xff, 0xc2, 0, 11, 8});  // SOF2, 8-bit
    append(out, {std::uint8_t(side >> 8), std::uint8_t(side), std::uint8_t(side >> 8), std::uint8_t(side)});
    append(out, {1, 1, 0x11, 0});
    Bytes dc{0xff, 0xc4, 0, 20, 0x00, 1};
    dc.resize(dc.size() + 15, 0);
    dc.push_back(0);
    append(out, dc);
    Bytes ac{0xff, 0xc4, 0, 21, 0x10, 1, 1};
    ac.resize(ac.size() + 14, 0);
    append(ac, {0xe0, 0x70});
    append(out, ac);
    return out;
}

Bytes jpeg_scan_header(std::uint8_t first, std::uint8_t last, std::uint8_t high, std::uint8_t low) {
    return {0xff, 0xda, 0, 8, 1, 1, 0x00, first, last, std::uint8_t(high << 4 | low)};
}

// One full DC scan, then `repeats` scans that give the same coefficients
// again with no data (each would walk every block), or, with no first scan,
// nothing but empty scans.
Bytes progressive_jpeg_repeating(std::uint16_t side, bool first_scan_has_data, int repeats) {
    Bytes out = progressive_jpeg_start(side);
    if (first_scan_has_data) {
        append(out, jpeg_scan_header(0, 0, 0, 0));
        out.resize(out.size() + std::size_t(side / 8) * std::size_t(side / 8) / 8, 0);  // one bit a block
    }
    for (int i = 0; i < repeats; ++i) append(out, jpeg_scan_header(0, 0, 0, 0));
    append(out, {0xff, 0xd9});
    return out;
}

// Entropy-coded bits, with the zero byte stuffed after every 0xFF.
struct BitWriter {
    Bytes bytes;
    unsigned pending = 0;
    int count = 0;
    void put(unsigned value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            pending = pending << 1 | ((value >> i) & 1);
            if (++count < 8) continue;
            bytes.push_back(std::uint8_t(pending));
            if (pending == 0xff) bytes.push_back(0);
            pending = 0;
            count = 0;
        }
    }
    Bytes finish() {
        while (count) put(1, 1);
        return bytes;
    }
};

// A DC scan, then for every AC coefficient fourteen scans that each make it
// one bit finer, all of empty blocks: each scan adds, and costs a few bytes
// for a walk over every block. `side` leaves at least 128 blocks for the
// last run (8192 and 16384 do).
Bytes progressive_jpeg_of_useful_scans(std::uint16_t side) {
    Bytes out = progressive_jpeg_repeating(side, true, 0);
    out.resize(out.size() - 2);  // the end marker comes last
    const unsigned blocks = unsigned(side / 8) * unsigned(side / 8);
    constexpr int kBits = 14;
    for (std::uint8_t k = 1; k < 64; ++k)
        for (int low = kBits - 1; low >= 0; --low) {
            append(out, jpeg_scan_header(k, k, std::uint8_t(low == kBits - 1 ? 0 : low + 1), std::uint8_t(low)));
            BitWriter bits;
            unsigned left = blocks;
            // EOB14 ('0', then 14 bits: a run of 16384 + extra) until what is
            // left fits one EOB14 and one EOB7 ('10', 7 bits: 128 + extra).
            for (; left >= 32767 + 128; left -= 32767) bits.put(0x3fff, 15);
            if (left >= 16384 + 128) {
                bits.put(left - 128 - 16384, 15);
                left = 128;
            }
            bits.put(0x100 | (left - 128), 9);
            append(out, bits.finish());
        }
    append(out, {0xff, 0xd9});
    return out;
}

// A 1-pixel-wide grey PNG of `rows` rows, all black.
Bytes tall_thin_png(std::uint32_t rows) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    append_be32(ihdr, 1);
    append_be32(ihdr, rows);
    append(ihdr, {8, 0, 0, 0, 0});
    crafted::png_chunk(out, "IHDR", ihdr);
    const Bytes raw(std::size_t(rows) * 2, 0);  // a filter byte and a sample per row
    uLongf size = compressBound(uLong(raw.size()));
    Bytes idat(size);
    compress2(idat.data(), &size, raw.data(), uLong(raw.size()), 9);
    idat.resize(size);
    crafted::png_chunk(out, "IDAT", idat);
    crafted::png_chunk(out, "IEND", {});
    return out;
}

// Subsampled YCbCr in one deflated strip, converted block by block.
Bytes subsampled_ycbcr_tiff(std::uint32_t side, const std::filesystem::path& scratch) {
    TIFF* tif = TIFFOpen(scratch.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    const Bytes strip(std::size_t(TIFFStripSize64(tif)), 128);
    TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(strip.data()), tmsize_t(strip.size()));
    TIFFClose(tif);
    return test_support::read_file(scratch.string());
}

// `entries` directory lines that all point at one 256 x 256 PNG.
Bytes ico_of_overlapping_entries(int entries) {
    const Bytes png = imaging::png_codec().encode(imaging::RasterImage(imaging::Mode::RGBA, 256, 256), {});
    Bytes out;
    append_le16(out, 0);
    append_le16(out, 1);
    append_le16(out, std::uint32_t(entries));
    const std::uint32_t offset = 6 + 16 * std::uint32_t(entries);
    for (int i = 0; i < entries; ++i) {
        append(out, {0, 0, 0, 0});
        append_le16(out, 1);
        append_le16(out, 32);
        append_le32(out, std::uint32_t(png.size()));
        append_le32(out, offset);
    }
    append(out, png);
    return out;
}

// ---- running them ----------------------------------------------------------

struct Measured {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    double seconds = 0;
    std::uint64_t peak_bytes = 0;
    std::string errors;
};

// Runs orvelle-cli with `arguments` in a child, standard output discarded,
// and measures it with wait4's resource usage. A CPU limit ends a runaway.
Measured run_cli(const std::vector<std::string>& arguments, const std::filesystem::path& error_file) {
    std::vector<std::string> words{ORVELLE_CLI};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        const int errors = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        const rlimit cpu{120, 120};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Measured m;
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_bytes = std::uint64_t(usage.ru_maxrss) * 1024;  // reported in KiB
    if (WIFEXITED(status)) m.status = WEXITSTATUS(status);
    std::ifstream in(error_file);
    std::ostringstream text;
    text << in.rdbuf();
    m.errors = text.str();
    return m;
}

struct Hostile {
    const char* name;
    std::function<Bytes(const test_support::TempDir&)> make;
    // What a good decode holds: the picture as RGBA (what rgba writes); zero
    // for a file whose pixels must be refused (info still reads its headers,
    // which are whole).
    std::uint64_t decoded_bytes;
    int frames;  // what info counts; 0 for a refused file
    const char* refusal = "";  // part of a refused file's message
};

class HostileInputs : public testing::TestWithParam<Hostile> {};

}  // namespace

TEST_P(HostileInputs, CostWhatThePictureNeedsAndEndInTime) {
    const Hostile& hostile = GetParam();
    const test_support::TempDir dir;
    const std::filesystem::path input = dir / "input";
    {
        const Bytes bytes = hostile.make(dir);
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
    }
    const bool refused = hostile.decoded_bytes == 0;
    const std::uint64_t memory_bound = 2 * hostile.decoded_bytes + 256 * kMiB;
    constexpr double kSecondsBound = 60;  // a release build takes a small fraction of this
    const std::vector<std::vector<std::string>> commands{
        {"info", input.string()}, {"rgba", input.string()}, {"convert", input.string(), (dir / "out.bmp").string()}};
    for (const auto& command : commands) {
        const Measured m = run_cli(command, dir / "errors");
        SCOPED_TRACE(command[0] + ": " + m.errors);
        const bool fails = refused && command[0] != "info";
        EXPECT_EQ(m.status, fails ? 1 : 0);
        EXPECT_LE(m.peak_bytes, memory_bound) << "peak " << (m.peak_bytes / kMiB) << " MiB";
        EXPECT_LE(m.seconds, kSecondsBound);
        if (fails) {
            EXPECT_NE(m.errors.find("orvelle-cli: error: "), std::string::npos);
            EXPECT_NE(m.errors.find(hostile.refusal), std::string::npos) << "expected: " << hostile.refusal;
        }
    }
    if (!refused) {
        const auto bytes = imaging::file_bytes(test_support::read_file(input.string()));
        EXPECT_EQ(imaging::codec_by_content(bytes->bytes)->open(bytes)->frame_count(), hostile.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileInputs,
    testing::Values(
        Hostile{"gif_damaged_near_a_gigapixel", [](auto&) { return damaged_gif_near_a_gigapixel(); }, 0, 0, "GIF: "},
        Hostile{"gif_of_10000_frames", [](auto&) { return gif_of_tiny_frames(10000); }, 100 * 100 * 4, 10000},
        Hostile{"gif_palette_8000_square", [](auto&) { return large_palette_gif(); }, 8000ull * 8000 * 4, 1},
        Hostile{"webp_of_5000_frames", [](auto&) { return webp_of_tiny_frames(5000); }, 1000 * 1000 * 4, 5000},
        Hostile{"tiff_of_30000_pages",
                [](auto&) { return crafted::tiff_with_pages(std::vector<std::pair<std::uint32_t, std::uint32_t>>(30000, {4, 4})); },
                4 * 4 * 4, 30000},
        Hostile{"tiff_subsampled_ycbcr_8000_square",
                [](const test_support::TempDir& dir) { return subsampled_ycbcr_tiff(8000, dir / "scratch.tif"); },
                8000ull * 8000 * 4, 1},
        Hostile{"jpeg_progressive_repeated_scans", [](auto&) { return progressive_jpeg_repeating(8192, true, 997); },
                0, 0, "scan that adds nothing"},
        Hostile{"jpeg_progressive_empty_scans", [](auto&) { return progressive_jpeg_repeating(16384, false, 998); },
                0, 0, "Corrupt JPEG data"},
        Hostile{"jpeg_progressive_882_useful_scans", [](auto&) { return progressive_jpeg_of_useful_scans(8192); }, 0, 0,
                "more progressive scans than its data can fill"},
        Hostile{"jpeg_damaged_near_a_gigapixel_with_end_marker",
                [](auto&) { return crafted::jpeg_claiming(32000, 31000); }, 0, 0, "Corrupt JPEG data"},
        Hostile{"png_one_pixel_wide_4_million_rows", [](auto&) { return tall_thin_png(4'000'000); },
                4'000'000ull * 4, 1},
        Hostile{"ico_of_65535_overlapping_entries", [](auto&) { return ico_of_overlapping_entries(65535); },
                256 * 256 * 4, 65535}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });
