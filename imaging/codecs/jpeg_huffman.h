#pragma once
// Baseline JPEG entropy decoding over data whose stuffed 0xFF00 pairs are
// already undone. Every decode reports a fault instead of guessing, so that
// the caller can hand a damaged file to libjpeg, whose handling of damage is
// the one the program shows.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace imaging::jpeg {

// One Huffman table: the codes of up to 9 bits in one look-up, longer codes by
// the canonical code ranges of each length.
class HuffmanTable {
public:
    // `counts[l]` codes of length l (1..16), `symbols` in code order. Empty
    // when the counts overflow the code space or there are more than 256.
    static std::optional<HuffmanTable> build(const std::uint8_t (&counts)[17], const std::uint8_t (&symbols)[256]);

    // The largest symbol the table can give.
    int largest_symbol() const { return largest_symbol_; }

    // Decodes one code from the top bits of `word` (at least 16 valid).
    // Returns the symbol and sets `length`, or returns -1 when no code of
    // 16 bits or fewer matches.
    int decode(std::uint64_t word, int& length) const {
        const std::uint16_t entry = fast_[word >> (64 - kFastBits)];
        if (entry != 0) {
            length = entry >> 8;
            return entry & 0xFF;
        }
        for (int l = kFastBits + 1; l <= 16; ++l) {
            const auto code = std::int32_t(word >> (64 - l));
            if (code <= max_code_[l]) {
                length = l;
                return symbols_[std::size_t(code + offset_[l]) & 0xFF];
            }
        }
        return -1;
    }

private:
    static constexpr int kFastBits = 9;
    std::array<std::uint16_t, 1 << kFastBits> fast_{};  // length << 8 | symbol; 0 = longer code
    std::array<std::int32_t, 18> max_code_{};          // -1 where no code has that length
    std::array<std::int32_t, 18> offset_{};            // symbol index minus first code of the length
    std::array<std::uint8_t, 256> symbols_{};
    int largest_symbol_ = 0;
};

// A position in the entropy data, counted in bits from its start; reading is
// allowed up to `end_bit`. The data must have kReadPadding readable bytes
// after its end.
constexpr std::size_t kReadPadding = 512;

inline std::uint64_t bits_at(const std::uint8_t* data, std::uint64_t bit) {
    std::uint64_t word;
    std::memcpy(&word, data + (bit >> 3), sizeof word);
    return __builtin_bswap64(word) << (bit & 7);
}

// The sign extension of a coefficient's `size` extra bits.
inline std::int32_t extend(std::uint32_t bits, int size) {
    return bits < (1u << (size - 1)) ? std::int32_t(bits) - (1 << size) + 1 : std::int32_t(bits);
}

// Decodes one block from `bit` on: adds its DC difference to `dc` and, where
// `coefficients` is given (cleared by the caller), stores the block in
// natural order. Returns false on a code not in a table, a coefficient past
// the 64th or a read past `end_bit`.
bool decode_block(const std::uint8_t* data, std::uint64_t& bit, std::uint64_t end_bit, const HuffmanTable& dc_table,
                  const HuffmanTable& ac_table, std::uint32_t& dc, std::int16_t* coefficients);

}  // namespace imaging::jpeg
