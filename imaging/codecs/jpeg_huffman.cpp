/*
 * Builds Huffman decoding tables from code counts and symbols, and decodes blocks of coefficients
 * with them. Codes are assigned in canonical order, then stored as a direct look-up for short
 * codes and as a range per length for longer ones. A block is one DC difference followed by runs
 * of zeros and AC values.
 */
#include "imaging/codecs/jpeg_huffman.h"

#include "imaging/codecs/jpeg_zigzag.h"

namespace imaging::jpeg {

// The same checks as libjpeg's table builder: a table it refuses is refused.
std::optional<HuffmanTable> HuffmanTable::build(const std::uint8_t (&counts)[17], const std::uint8_t (&symbols)[256]) {
    HuffmanTable table;
    // One entry more than the 256 symbols, so that a zero always ends the loop over the codes.
    std::array<std::uint8_t, 257> lengths{};
    int total = 0;
    for (int l = 1; l <= 16; ++l) {
        if (total + counts[l] > 256) return std::nullopt;
        for (int i = 0; i < counts[l]; ++i) lengths[std::size_t(total++)] = std::uint8_t(l);
    }
    std::array<std::uint32_t, 256> codes{};
    std::uint32_t code = 0;
    int length = lengths[0];
    for (int p = 0; lengths[std::size_t(p)] != 0;) {
        while (lengths[std::size_t(p)] == length) codes[std::size_t(p++)] = code++;
        // The code of all ones must stay free: two 1-bit codes bring `code` to 2, which is
        // refused.
        if (code >= (1u << length)) return std::nullopt;
        code <<= 1;
        ++length;
    }
    table.max_code_.fill(-1);
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (counts[l] == 0) continue;
        // With two 2-bit codes and one 3-bit code, the latter is 4 at index 2, so its offset is -2
        // and decode finds symbol 4 - 2 = 2.
        table.offset_[std::size_t(l)] = p - std::int32_t(codes[std::size_t(p)]);
        p += counts[l];
        table.max_code_[std::size_t(l)] = std::int32_t(codes[std::size_t(p - 1)]);
    }
    for (int i = 0; i < total; ++i) {
        table.symbols_[std::size_t(i)] = symbols[i];
        table.largest_symbol_ = std::max<int>(table.largest_symbol_, symbols[i]);
        const int l = lengths[std::size_t(i)];
        if (l > kFastBits) continue;
        // A short code fills every entry that begins with it: code 4 of 3 bits takes entries 256
        // to 319.
        const std::uint32_t first = codes[std::size_t(i)] << (kFastBits - l);
        for (std::uint32_t j = 0; j < (1u << (kFastBits - l)); ++j)
            table.fast_[first + j] = std::uint16_t(l << 8 | symbols[i]);
    }
    return table;
}

namespace {

// Both variants move `bit` and `dc` alike and find the same faults; kStore only adds the writes.
template <bool kStore>
bool decode_block_as(const std::uint8_t* data, std::uint64_t& bit, std::uint64_t end_bit, const HuffmanTable& dc_table,
                     const HuffmanTable& ac_table, std::uint32_t& dc, std::int16_t* coefficients) {
    // `bit` is set only once the whole block is decoded, so a bad code leaves it at the block's
    // start, though `dc` may have changed by then.
    std::uint64_t at = bit;
    std::uint64_t word = bits_at(data, at);
    int length = 0;
    const int dc_size = dc_table.decode(word, length);
    if (dc_size < 0) return false;
    word <<= length;
    at += std::uint64_t(length);
    if (dc_size != 0) {
        // Unsigned, so that sums from a wrong predictor wrap harmlessly. Three extra bits 010
        // extend to 2 - 8 + 1 = -5.
        dc += std::uint32_t(extend(std::uint32_t(word >> (64 - dc_size)), dc_size));
        at += std::uint64_t(dc_size);
    }
    if constexpr (kStore) coefficients[0] = std::int16_t(dc);
    for (int k = 1; k < 64; ++k) {
        word = bits_at(data, at);
        const int symbol = ac_table.decode(word, length);
        if (symbol < 0) return false;
        at += std::uint64_t(length);
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (size == 0) {
            if (run != 15) break;  // end of block
            // Sixteen zeros: 15 here and one by the loop's own step.
            k += 15;
            continue;
        }
        k += run;
        // Must come before the store, as k can reach 78 here.
        if (k > 63) return false;
        if constexpr (kStore)
            coefficients[kNaturalOrder[std::size_t(k)]] =
                std::int16_t(extend(std::uint32_t((word << length) >> (64 - size)), size));
        at += std::uint64_t(size);
    }
    bit = at;
    return at <= end_bit;
}

}  // namespace

bool decode_block(const std::uint8_t* data, std::uint64_t& bit, std::uint64_t end_bit, const HuffmanTable& dc_table,
                  const HuffmanTable& ac_table, std::uint32_t& dc, std::int16_t* coefficients) {
    return coefficients ? decode_block_as<true>(data, bit, end_bit, dc_table, ac_table, dc, coefficients)
                        : decode_block_as<false>(data, bit, end_bit, dc_table, ac_table, dc, nullptr);
}

}  // namespace imaging::jpeg
