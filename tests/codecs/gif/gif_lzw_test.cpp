// Our GIF LZW decoder against giflib's own line decoder on hand-built code
// streams, its refusals, and the codec around it: interlaced rows, damaged
// data, data left after a picture.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/gif/gif_lzw.h"
#include "imaging/error.h"
#include "imaging/file.h"

namespace {

using imaging::LzwOutcome;
using Bytes = std::vector<std::uint8_t>;

// Packs codes least significant bit first, each as wide as an encoder makes
// it: one bit more than the minimum after a clear, one more whenever the next
// entry no longer fits, 12 at most.
Bytes pack(int min_code_size, const std::vector<int>& codes) {
    const int clear = 1 << min_code_size;
    Bytes out;
    std::uint32_t buffer = 0;
    int count = 0;
    int bits = min_code_size + 1;
    int next_free = clear + 2;
    bool first = true;
    for (const int code : codes) {
        buffer |= std::uint32_t(code) << count;
        for (count += bits; count >= 8; count -= 8, buffer >>= 8) out.push_back(std::uint8_t(buffer));
        if (code == clear) {
            bits = min_code_size + 1;
            next_free = clear + 2;
            first = true;
            continue;
        }
        if (!first && next_free < 4096) ++next_free;
        first = false;
        if (next_free >= (1 << bits) && bits < 12) ++bits;
    }
    if (count > 0) out.push_back(std::uint8_t(buffer));
    return out;
}

std::vector<Bytes> split(const Bytes& data, std::size_t block_size) {
    std::vector<Bytes> blocks;
    for (std::size_t at = 0; at < data.size(); at += block_size)
        blocks.emplace_back(data.begin() + std::ptrdiff_t(at),
                            data.begin() + std::ptrdiff_t(std::min(data.size(), at + block_size)));
    return blocks;
}

class VectorBlocks : public imaging::LzwBlocks {
public:
    explicit VectorBlocks(std::vector<Bytes> blocks) : blocks_(std::move(blocks)) {}
    std::span<const std::uint8_t> next() override {
        if (read_ == blocks_.size()) return {};
        return blocks_[read_++];
    }

private:
    std::vector<Bytes> blocks_;
    std::size_t read_ = 0;
};

struct Decoded {
    LzwOutcome outcome;
    Bytes pixels;
};

Decoded ours(int min_code_size, const std::vector<Bytes>& blocks, std::size_t pixels) {
    VectorBlocks source(blocks);
    Decoded decoded{LzwOutcome::Complete, Bytes(pixels, 0xEE)};
    decoded.outcome = imaging::decode_gif_lzw(min_code_size, source, decoded.pixels);
    return decoded;
}

// An image block of width x height at the screen's corner whose data are
// `blocks`; `local_table` gives it a table of two entries of its own.
Bytes image_block(int min_code_size, int width, int height, const std::vector<Bytes>& blocks, bool interlaced = false,
                  bool local_table = false) {
    Bytes out{0x2C};
    for (const int v : {0, 0, width, height}) imaging::append_le16(out, v);
    out.push_back(std::uint8_t((interlaced ? 0x40 : 0) | (local_table ? 0x80 : 0)));
    if (local_table) out.insert(out.end(), {0, 0, 0, 9, 9, 9});
    out.push_back(std::uint8_t(min_code_size));
    for (const Bytes& block : blocks) {
        out.push_back(std::uint8_t(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.push_back(0);
    return out;
}

// A file of the images on a width x height screen with a grey table.
Bytes gif_file(int width, int height, const std::vector<Bytes>& images) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    imaging::append_le16(out, width);
    imaging::append_le16(out, height);
    out.insert(out.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) out.insert(out.end(), 3, std::uint8_t(i));
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    out.push_back(0x3B);
    return out;
}

// A file of one image of `pixels` whose data are `codes`: one row, or rows of
// 1000 where a row cannot hold them.
Bytes image_file(int min_code_size, const std::vector<int>& codes, std::size_t pixels) {
    const int width = pixels <= 65535 ? int(pixels) : 1000;
    const int height = int(pixels / std::size_t(width));
    return gif_file(width, height, {image_block(min_code_size, width, height, split(pack(min_code_size, codes), 255))});
}

struct Memory {
    const Bytes* bytes;
    std::size_t at = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<Memory*>(gif->UserData);
    const std::size_t n = std::min(std::size_t(count), in->bytes->size() - in->at);
    std::memcpy(out, in->bytes->data() + in->at, n);
    in->at += n;
    return int(n);
}

// giflib's own decoding of a file's first image: the reference.
std::optional<Bytes> giflib_pixels(const Bytes& file, std::size_t pixels) {
    Memory memory{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&memory, read_memory, &error);
    if (!gif) return std::nullopt;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    Bytes row(pixels);
    const bool ok = DGifGetRecordType(gif, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE &&
                    DGifGetImageDesc(gif) == GIF_OK && DGifGetLine(gif, row.data(), int(pixels)) == GIF_OK;
    DGifCloseFile(gif, &error);
    if (!ok) return std::nullopt;
    return row;
}

// ---- code streams --------------------------------------------------------------

std::vector<int> literals(int count, int clear) {
    std::vector<int> codes;
    for (int i = 0; i < count; ++i) codes.push_back((i * 7 + i / clear) % clear);
    return codes;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A clear, then codes that each repeat the previous string one longer.
std::vector<int> growing_runs(int min_code_size, int count) {
    const int clear = 1 << min_code_size;
    std::vector<int> codes{clear, 1};
    for (int i = 0; i < count; ++i) codes.push_back(std::min(clear + 2 + i, 4095));
    return codes;
}

struct StreamCase {
    const char* name;
    int min_code_size;
    std::vector<int> codes;
    std::size_t pixels;
    Bytes expected_start;  // hand-worked first pixels, where short
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> stream_cases() {
    const Bytes none;
    return {
        {"literals", 2, {4, 0, 1, 2, 3, 3, 2}, 6, {0, 1, 2, 3, 3, 2}},
        {"entries then a clear mid-stream", 2, {4, 1, 2, 6, 7, 4, 3, 6, 0}, 10, {1, 2, 1, 2, 2, 1, 3, 3, 3, 0}},
        {"a string repeated into the entry it defines", 2, {4, 3, 6, 7, 8}, 10, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"no clear code at the start", 3, {5, 5, 10, 2}, 5, {5, 5, 5, 5, 2}},
        {"picture ends inside a code's string", 2, {4, 3, 6, 7, 8}, 7, {3, 3, 3, 3, 3, 3, 3}},
        {"codes after the picture are not read, even invalid ones", 2, {4, 1, 2, 4, 6}, 2, {1, 2}},
        // 254 literals bring the next entry to 511; 511 is then 9 bits, 512 already 10.
        {"widths 9 to 10 on a repeat at 511 and 512", 8, join({{256}, literals(254, 256), {511, 512, 300, 5}}), 254 + 2 + 3 + 2 + 1,
         none},
        {"entries near every width step", 8, join({{256}, literals(3840, 256), {510, 511, 512, 1023, 1024, 2047, 2048, 4095}}),
         3840 + 16, none},
        // After the table holds 4096 entries, codes stay 12 bits and 4095 keeps its string.
        {"a full table takes more codes without a clear", 8,
         join({{256}, literals(3840, 256), {4095, 7, 4095, 300, 1000, 7, 4095}}), 3840 + 2 + 1 + 2 + 2 + 2 + 1 + 2, none},
        {"a full table, then a clear", 2, join({{4}, literals(4100, 4), {4, 3, 6, 7}}), 4100 + 6, none},
        {"strings growing to the full table", 8, growing_runs(8, 3900), 7600000, none},
        {"strings growing to the full table from 2 bits", 2, growing_runs(2, 4200), 8800000, none},
        {"1-bit indices", 1, {2, 1, 0, 4, 5, 6, 2, 1, 1}, 11, none},
        {"0-bit indices", 0, {1, 0, 0, 3, 4, 1, 0}, 7, none},
    };
}

class LzwStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LzwStream, DecodesAsGiflibDoesInBlocksOfAnySize) {
    const StreamCase& c = GetParam();
    const Bytes data = pack(c.min_code_size, c.codes);
    const auto reference = giflib_pixels(image_file(c.min_code_size, c.codes, c.pixels), c.pixels);
    ASSERT_TRUE(reference) << "giflib refused the stream";
    if (!c.expected_start.empty()) {
        EXPECT_EQ(Bytes(reference->begin(), reference->begin() + std::ptrdiff_t(c.expected_start.size())),
                  c.expected_start);
    }
    for (const std::size_t block_size : {std::size_t(1), std::size_t(2), std::size_t(255)}) {
        const Decoded decoded = ours(c.min_code_size, split(data, block_size), c.pixels);
        EXPECT_EQ(decoded.outcome, LzwOutcome::Complete) << "blocks of " << block_size;
        EXPECT_EQ(decoded.pixels, *reference) << "blocks of " << block_size;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LzwStream, ::testing::ValuesIn(stream_cases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Four codes of 3 bits and three of 4: no padding bits left to read as a code.
const std::vector<int> kSixPixelsInThreeBytes{4, 1, 2, 3, 3, 2, 1};

TEST(LzwStream, DamagedStreamsStop) {
    struct Case {
        const char* name;
        std::vector<int> codes;  // 2-bit indices
        std::size_t pixels;
        LzwOutcome outcome;
    };
    const std::vector<Case> cases{
        {"a code past the next entry", {4, 1, 7}, 4, LzwOutcome::InvalidCode},
        {"a first code that is no index", {4, 6}, 2, LzwOutcome::InvalidCode},
        {"an entry code right after a clear", {4, 1, 2, 6, 4, 6}, 6, LzwOutcome::InvalidCode},
        {"the end code before the last pixel", {4, 1, 2, 5, 3}, 3, LzwOutcome::EndCode},
        {"data ending before the last pixel", kSixPixelsInThreeBytes, 7, LzwOutcome::OutOfData},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ours(2, split(pack(2, c.codes), 255), c.pixels).outcome, c.outcome) << c.name;
    EXPECT_EQ(ours(2, {}, 1).outcome, LzwOutcome::OutOfData) << "no data at all";
}

// ---- in the codec ------------------------------------------------------------

std::string open_error(const Bytes& file) {
    try {
        imaging::ImageFile::open_bytes(file, "test.gif").image();
    } catch (const imaging::Error& e) {
        return e.what();
    }
    return "opened";
}

TEST(GifLzwInCodec, DamagedDataFailsAsGiflibReportsIt) {
    const auto file = [](const std::vector<int>& codes, std::size_t pixels) { return image_file(2, codes, pixels); };
    EXPECT_EQ(open_error(file({4, 1, 7}, 4)), "GIF: Image is defective, decoding aborted");
    EXPECT_EQ(open_error(file({4, 1, 2, 5}, 3)), "GIF: Image EOF detected before image complete");
    EXPECT_EQ(open_error(file(kSixPixelsInThreeBytes, 7)), "GIF: Image is defective, decoding aborted");
    Bytes cut = file({4, 1, 2, 3, 3, 3, 3, 3, 3, 3}, 20);
    cut.resize(cut.size() - 4);  // inside the sub-block
    EXPECT_EQ(open_error(cut), "GIF: file is truncated at byte " + std::to_string(cut.size()));
}

// Minimum code sizes above 8 are legal and widely decoded: codes start at 10
// to 12 bits. Above 11 there is no room left in 12-bit codes: that, and an
// index no palette has, are named for what they are.
TEST(GifLzwInCodec, MinimumCodeSizesUpToElevenDecode) {
    for (const bool local_table : {false, true}) {
        for (const int size : {9, 10, 11}) {
            SCOPED_TRACE("minimum code size " + std::to_string(size) + (local_table ? ", local table" : ""));
            const int clear = 1 << size;
            // Code clear + 2 is the entry "1 2" that the codes 1, 2 define.
            const std::vector<int> codes{clear, 1, 2, clear + 2, 255};
            const Bytes file = gif_file(5, 1, {image_block(size, 5, 1, {pack(size, codes)}, false, local_table)});
            const imaging::RasterImage image = imaging::ImageFile::open_bytes(file, "test.gif").image();
            EXPECT_EQ(Bytes(image.const_row(0), image.const_row(0) + 5), (Bytes{1, 2, 1, 2, 255}));
        }
    }
    EXPECT_EQ(open_error(gif_file(1, 1, {image_block(12, 1, 1, {{0, 0, 0, 0}})})),
              "GIF: an image has an LZW minimum code size of 12; the largest that codes of 12 bits allow is 11");
    EXPECT_EQ(open_error(gif_file(1, 1, {image_block(9, 1, 1, {pack(9, {512, 300})})})),
              "GIF: Image is defective, decoding aborted");
}

// Rows are stored in four passes; each height puts the passes' rows elsewhere.
TEST(GifLzwInCodec, InterlacedRowsLandInPlace) {
    for (const int height : {1, 2, 3, 4, 5, 8, 9, 17, 30}) {
        const int width = 5;
        std::vector<int> stored_order;
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < height; y += step) stored_order.push_back(y);
        std::vector<int> codes{256};
        for (const int y : stored_order)
            for (int x = 0; x < width; ++x) codes.push_back((y * 8 + x) % 256);
        const Bytes file = gif_file(width, height, {image_block(8, width, height, split(pack(8, codes), 255), true)});
        const imaging::RasterImage image = imaging::ImageFile::open_bytes(file, "test.gif").image();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(image.const_row(y)[x], (y * 8 + x) % 256) << "height " << height << " at " << x << ", " << y;
    }
}

TEST(GifLzwInCodec, DataAfterAPictureIsSkippedUpToTheNextImage) {
    // Two frames of 2 pixels; the first one's data go on for two more sub-blocks.
    const Bytes file = gif_file(2, 1, {image_block(2, 2, 1, {pack(2, {4, 1, 2}), {0xFF, 0xFF}, {1, 2, 3}}),
                                       image_block(2, 2, 1, {pack(2, {4, 3, 0, 5})})});
    imaging::ImageFile opened = imaging::ImageFile::open_bytes(file, "test.gif");
    EXPECT_EQ(opened.image().const_row(0)[0], 1);
    EXPECT_EQ(opened.frame_count(), 2);
    opened.seek(1);
    EXPECT_EQ(opened.image().const_row(0)[0], 3);
    EXPECT_EQ(opened.image().const_row(0)[1], 0);
}

}  // namespace
