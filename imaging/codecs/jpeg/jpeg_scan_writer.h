#pragma once
// Baseline Huffman coding of blocks, for writers that make the entropy-coded
// data themselves: the bits libjpeg's encoder writes for the same blocks and
// tables, with its byte stuffing and its padding at the end of a scan or a
// restart interval. The headers around the data stay libjpeg's to write.
#include <array>
#include <cstdint>

#include "imaging/codecs/jpeg/jpeg_library.h"
#include "imaging/info.h"

namespace imaging::jpeg {

// One table as an encoder uses it: each symbol's code and its length in bits
// (0 for a symbol the table has no code for).
struct HuffmanCodes {
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};

    static HuffmanCodes of(const JHUFF_TBL& table);
};

class ScanWriter {
public:
    // `expected_bytes` is a first guess of the data's size.
    explicit ScanWriter(std::size_t expected_bytes);

    // Codes one block, its coefficients in zigzag order, and its DC
    // difference from `previous_dc`, which it then sets. False, with the
    // data unfinished, when a value is beyond what baseline coding of 8-bit
    // samples holds (DC outside -1024..1023, AC outside -1023..1023).
    bool block(const JCOEF* zigzag, int& previous_dc, const HuffmanCodes& dc, const HuffmanCodes& ac);

    // A block that only fills an MCU past the picture's edge, as libjpeg
    // codes one: the DC of the block before it and nothing else.
    void filler_block(const HuffmanCodes& dc, const HuffmanCodes& ac);

    // The data, its last byte padded with one bits.
    Bytes finish();

private:
    // Runs code(sink) with room for a block's bits in the output.
    template <class Code>
    void code(const Code& code);

    Bytes out_;
    std::size_t size_ = 0;
    std::uint64_t bits_ = 0;  // the low `count_` bits wait to be written
    int count_ = 0;
};

}  // namespace imaging::jpeg
