#include "imaging/codecs/jpeg/jpeg_optimal_table.h"

#include <algorithm>

#include "imaging/codecs/jpeg/parallel/jpeg_zigzag.h"

namespace imaging::jpeg {

namespace {

constexpr int kMaxCodeBits = 32;  // before the lengths are limited to 16

// Each symbol's code length in a Huffman code for `frequency`: joins the two
// least frequent trees (the later symbol on ties, as libjpeg does) until one
// is left, each join making every symbol in both one bit longer.
std::array<int, 257> code_sizes(std::array<std::uint64_t, 257> frequency) {
    std::array<int, 257> code_size{};
    std::array<int, 257> others;
    others.fill(-1);
    for (;;) {
        int c1 = -1, c2 = -1;
        for (int i = 0; i <= 256; ++i)
            if (frequency[std::size_t(i)] && (c1 < 0 || frequency[std::size_t(i)] <= frequency[std::size_t(c1)])) c1 = i;
        for (int i = 0; i <= 256; ++i)
            if (frequency[std::size_t(i)] && i != c1 &&
                (c2 < 0 || frequency[std::size_t(i)] <= frequency[std::size_t(c2)]))
                c2 = i;
        if (c2 < 0) return code_size;
        frequency[std::size_t(c1)] += frequency[std::size_t(c2)];
        frequency[std::size_t(c2)] = 0;
        for (int c = c1;; c = others[std::size_t(c)]) {
            ++code_size[std::size_t(c)];
            if (others[std::size_t(c)] < 0) {
                others[std::size_t(c)] = c2;
                break;
            }
        }
        for (int c = c2; c >= 0; c = others[std::size_t(c)]) ++code_size[std::size_t(c)];
    }
}

}  // namespace

void add_code_lengths(const JHUFF_TBL& table, std::uint64_t weight, SymbolCounts& counts) {
    int symbol = 0;
    for (int bits = 1; bits <= 16; ++bits)
        for (int i = 0; i < table.bits[bits]; ++i, ++symbol)
            counts[table.huffval[symbol]] += weight << (16 - bits);
}

void count_block(const JCOEF* zigzag, int previous_dc, SymbolCounts& dc, SymbolCounts& ac) {
    ++dc[std::size_t(magnitude_bits(zigzag[0] - previous_dc))];
    for_each_ac_symbol(zigzag, [&](int symbol, int, int) { ++ac[std::size_t(symbol)]; });
}

void add_every_symbol(SymbolCounts& dc, SymbolCounts& ac) {
    for (int size = 0; size <= 11; ++size) ++dc[std::size_t(size)];
    ++ac[0x00];
    ++ac[0xF0];
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size) ++ac[std::size_t(run << 4 | size)];
}

JHUFF_TBL optimal_table(const SymbolCounts& counts) {
    // One more symbol (256) with the least count keeps the all-ones code free.
    std::array<std::uint64_t, 257> frequency{};
    std::copy(counts.begin(), counts.end(), frequency.begin());
    frequency[256] = 1;
    std::array<int, 257> code_size = code_sizes(frequency);
    // Counts so uneven that a code passes 32 bits are evened out first.
    while (*std::max_element(code_size.begin(), code_size.end()) > kMaxCodeBits) {
        for (std::uint64_t& f : frequency)
            if (f) f = (f + 1) / 2;
        code_size = code_sizes(frequency);
    }
    std::array<int, kMaxCodeBits + 1> bits{};
    for (const int size : code_size)
        if (size) ++bits[std::size_t(size)];
    // Codes longer than 16 bits: a pair of them becomes one code a bit
    // shorter and one taken from the longest length that has room (K.3).
    for (int i = kMaxCodeBits; i > 16; --i)
        while (bits[std::size_t(i)] > 0) {
            int j = i - 2;
            while (bits[std::size_t(j)] == 0) --j;
            bits[std::size_t(i)] -= 2;
            ++bits[std::size_t(i - 1)];
            bits[std::size_t(j + 1)] += 2;
            --bits[std::size_t(j)];
        }
    int longest = 16;
    while (bits[std::size_t(longest)] == 0) --longest;
    --bits[std::size_t(longest)];  // symbol 256's code

    JHUFF_TBL table{};
    for (int i = 1; i <= 16; ++i) table.bits[i] = UINT8(bits[std::size_t(i)]);
    int p = 0;
    for (int size = 1; size <= kMaxCodeBits; ++size)
        for (int symbol = 0; symbol < 256; ++symbol)
            if (code_size[std::size_t(symbol)] == size) table.huffval[p++] = UINT8(symbol);
    return table;
}

}  // namespace imaging::jpeg
