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

void ScanWriter::make_room() {
    if (out_.size() - size_ < kBlockRoom) out_.resize(out_.size() * 2);
}

void ScanWriter::emit_byte(std::uint8_t byte) {
    out_[size_++] = byte;
    if (byte == 0xFF) out_[size_++] = 0;
}

// The oldest 32 waiting bits, a 0 after every 0xFF byte.
void ScanWriter::emit_word() {
    count_ -= 32;
    const auto word = std::uint32_t(bits_ >> count_);
    const std::uint32_t inverted = ~word;
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {  // no byte is 0xFF
        const std::uint32_t big_endian = __builtin_bswap32(word);
        std::memcpy(out_.data() + size_, &big_endian, sizeof big_endian);
        size_ += 4;
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) emit_byte(std::uint8_t(word >> shift));
}

// `count` (at most 32) bits; fewer than 32 wait before it, so they fit in 64.
void ScanWriter::put(std::uint32_t bits, int count) {
    bits_ = bits_ << count | bits;
    count_ += count;
    if (count_ >= 32) emit_word();
}

bool ScanWriter::block(const JCOEF* zigzag, int& previous_dc, const HuffmanCodes& dc, const HuffmanCodes& ac) {
    make_room();
    const int value = zigzag[0];
    if (value < -1024 || value > 1023) return false;
    const int difference = value - previous_dc;
    const int dc_size = magnitude_bits(difference);
    put(std::uint32_t(dc.code[std::size_t(dc_size)]) << dc_size | extra_bits(difference, dc_size),
        dc.length[std::size_t(dc_size)] + dc_size);
    previous_dc = value;
    std::uint64_t given = nonzero_ac(zigzag);
    int next = 1;
    while (given) {
        const int k = std::countr_zero(given);
        given &= given - 1;
        int run = k - next;
        for (; run > 15; run -= 16) put(ac.code[0xF0], ac.length[0xF0]);
        const int coefficient = zigzag[k];
        const int size = magnitude_bits(coefficient);
        if (size > 10) return false;
        const auto symbol = std::size_t(run << 4 | size);
        put(std::uint32_t(ac.code[symbol]) << size | extra_bits(coefficient, size), ac.length[symbol] + size);
        next = k + 1;
    }
    if (next < DCTSIZE2) put(ac.code[0x00], ac.length[0x00]);
    return true;
}

void ScanWriter::filler_block(const HuffmanCodes& dc, const HuffmanCodes& ac) {
    make_room();
    put(dc.code[0], dc.length[0]);
    put(ac.code[0x00], ac.length[0x00]);
}

Bytes ScanWriter::finish() {
    make_room();
    put(0x7F, 7);
    for (; count_ >= 8; count_ -= 8) emit_byte(std::uint8_t(bits_ >> (count_ - 8)));
    out_.resize(size_);
    bits_ = 0;
    count_ = 0;
    return std::move(out_);
}

}  // namespace imaging::jpeg
