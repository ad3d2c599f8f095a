#pragma once
// Baseline JPEG entropy decoding over data whose stuffed 0xFF00 pairs are
// already undone. Every decode reports a fault instead of guessing, so that
// the caller can hand a damaged file to libjpeg, whose handling of damage is
// the one the program shows.
#include <array>
#include <cstdint>
#include <optional>

#include "imaging/codecs/jpeg/parallel/jpeg_zigzag.h"

namespace imaging::jpeg {

// One Huffman table of the DC or the AC class. Codes of up to kFastBits
// bits are found in one look-up, which for short codes also holds the
// coefficient their extra bits give; longer codes go by the canonical code
// ranges of each length.
class HuffmanTable {
public:
    enum class Class { DC, AC };

    // `counts[l]` codes of length l (1..16), `symbols` in code order. Empty
    // when libjpeg would refuse the table: the counts overflow the code space
    // or there are more than 256, or a DC symbol is above 15.
    static std::optional<HuffmanTable> build(Class kind, const std::uint8_t (&counts)[17],
                                             const std::uint8_t (&symbols)[256]);

    static constexpr int kFastBits = 10;
    // What the first kFastBits bits of a code give.
    struct Entry {
        std::int16_t value;  // the coefficient, or the symbol where kind is kCodeOnly
        std::uint8_t length;  // bits taken, code and extra bits
        std::uint8_t kind;    // the zero run before the coefficient (0..15), or one of:
    };
    static constexpr std::uint8_t kZeroRun16 = 16, kEndOfBlock = 17, kCodeOnly = 18, kLonger = 19;

    const Entry& entry(std::uint64_t word) const { return fast_[word >> (64 - kFastBits)]; }

    // The symbol of a code longer than kFastBits bits at the top of `word`,
    // setting `length`; -1 when no code of 16 bits or fewer matches.
    int decode_long(std::uint64_t word, int& length) const {
        for (int l = kFastBits + 1; l <= 16; ++l) {
            const auto code = std::int32_t(word >> (64 - l));
            if (code <= max_code_[std::size_t(l)]) {
                length = l;
                return symbols_[std::size_t(code + offset_[std::size_t(l)]) & 0xFF];
            }
        }
        return -1;
    }

private:
    std::array<Entry, 1 << kFastBits> fast_{};
    std::array<std::int32_t, 18> max_code_{};  // -1 where no code has that length
    std::array<std::int32_t, 18> offset_{};    // symbol index minus first code of the length
    std::array<std::uint8_t, 256> symbols_{};
};

// Where decode_block stores the AC coefficients it reads, counted in the
// order the file codes them (zigzag): coefficient k at index[k], negated
// where negate[k] is -1. The DC stays first. Natural order is how libjpeg
// holds a block; another order gives a block turned or mirrored at once.
struct CoefficientPlaces {
    std::array<std::uint8_t, 64> index{};
    std::array<std::int16_t, 64> negate{};
};
inline constexpr CoefficientPlaces kNaturalPlaces{kNaturalOrder, {}};

// The data must have kReadPadding readable bytes after its end.
constexpr std::size_t kReadPadding = 512;

// Decodes one block from `bit` on: adds its DC difference to `dc` and, where
// `coefficients` is given (cleared by the caller), stores the block in
// the order `places` gives. Returns the zigzag position of the last coefficient given
// (0: DC only), or -1 on a code not in a table, a coefficient past the 64th
// or a read past `end_bit`.
int decode_block(const std::uint8_t* data, std::uint64_t& bit, std::uint64_t end_bit, const HuffmanTable& dc_table,
                 const HuffmanTable& ac_table, std::uint32_t& dc, std::int16_t* coefficients,
                 const CoefficientPlaces& places = kNaturalPlaces);

}  // namespace imaging::jpeg
