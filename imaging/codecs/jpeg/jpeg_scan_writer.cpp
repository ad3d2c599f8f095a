#include "imaging/codecs/jpeg/jpeg_scan_writer.h"

#include <cstring>
#include <utility>

#include "imaging/codecs/jpeg/parallel/jpeg_zigzag.h"

namespace imaging::jpeg {

namespace {

// More than one block can take, stuffed: a 27-bit DC code and 63 AC codes of
// at most 26 bits, every byte of them doubled.
constexpr std::size_t kBlockRoom = 512;

// The `size` extra bits of a value: itself, or one less when negative.
std::uint32_t extra_bits(int value, int size) { return std::uint32_t(value < 0 ? value - 1 : value) & ((1u << size) - 1); }

}  // namespace

// The canonical codes of JPEG's Annex C, as jpeg_make_c_derived_tbl makes them.
HuffmanCodes HuffmanCodes::of(const JHUFF_TBL& table) {
    HuffmanCodes codes;
    std::uint32_t code = 0;
    int p = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.bits[length]; ++i, ++p) {
            codes.code[table.huffval[p]] = std::uint16_t(code++);
            codes.length[table.huffval[p]] = std::uint8_t(length);
        }
        code <<= 1;
    }
    return codes;
}

ScanWriter::ScanWriter(std::size_t expected_bytes) : out_(expected_bytes + kBlockRoom) {}

namespace {

// The bits waiting to be written and where they go, in registers while a
// block is coded.
struct BitSink {
    std::uint64_t bits;  // the low `count` bits wait
    int count;
    std::uint8_t* out;

    void byte(std::uint8_t value) {
        *out++ = value;
        if (value == 0xFF) *out++ = 0;
    }
    // The oldest 32 waiting bits, a 0 after every 0xFF byte.
    void word() {
        count -= 32;
        const auto value = std::uint32_t(bits >> count);
        const std::uint32_t inverted = ~value;
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {  // no byte is 0xFF
            const std::uint32_t big_endian = __builtin_bswap32(value);
            std::memcpy(out, &big_endian, sizeof big_endian);
            out += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) byte(std::uint8_t(value >> shift));
    }
    // `n` (at most 32) bits; fewer than 32 wait before them, so all fit in 64.
    void put(std::uint32_t value, int n) {
        bits = bits << n | value;
        count += n;
        if (count >= 32) word();
    }
};

}  // namespace

template <class Code>
void ScanWriter::code(const Code& code) {
    if (out_.size() - size_ < kBlockRoom) out_.resize(out_.size() * 2);
    BitSink sink{bits_, count_, out_.data() + size_};
    code(sink);
    bits_ = sink.bits;
    count_ = sink.count;
    size_ = std::size_t(sink.out - out_.data());
}

bool ScanWriter::block(const JCOEF* zigzag, int& previous_dc, const HuffmanCodes& dc, const HuffmanCodes& ac) {
    const int value = zigzag[0];
    if (value < -1024 || value > 1023) return false;
    bool codable = true;
    code([&](BitSink& sink) {
        const int difference = value - previous_dc;
        const int dc_size = magnitude_bits(difference);
        sink.put(std::uint32_t(dc.code[std::size_t(dc_size)]) << dc_size | extra_bits(difference, dc_size),
                 dc.length[std::size_t(dc_size)] + dc_size);
        for_each_ac_symbol(zigzag, [&](int symbol, int coefficient, int size) {
            if (size > 10) {
                codable = false;
                return;
            }
            sink.put(std::uint32_t(ac.code[std::size_t(symbol)]) << size | extra_bits(coefficient, size),
                     ac.length[std::size_t(symbol)] + size);
        });
    });
    previous_dc = value;
    return codable;
}

void ScanWriter::filler_block(const HuffmanCodes& dc, const HuffmanCodes& ac) {
    code([&](BitSink& sink) {
        sink.put(dc.code[0], dc.length[0]);
        sink.put(ac.code[0x00], ac.length[0x00]);
    });
}

Bytes ScanWriter::finish() {
    code([](BitSink& sink) {
        sink.put(0x7F, 7);
        for (; sink.count >= 8; sink.count -= 8) sink.byte(std::uint8_t(sink.bits >> (sink.count - 8)));
    });
    out_.resize(size_);
    return std::move(out_);
}

}  // namespace imaging::jpeg
