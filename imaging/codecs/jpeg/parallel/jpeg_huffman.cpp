/*
 * Turns Huffman table definitions into look-up tables and decodes blocks of coefficients with
 * them. The build step assigns the canonical codes, notes the code range of each length and fills
 * a table indexed by the next kFastBits bits. Decoding slides a 64-bit window along the data,
 * takes most steps from that table and falls back to decode_slow when an entry does not hold the
 * finished coefficient. The caller carries the bit position and the DC predictor from block to
 * block. After a result of -1 the predictor and the coefficients may already have changed, so the
 * block must be thrown away.
 */
#include "imaging/codecs/jpeg/parallel/jpeg_huffman.h"

#include <cstring>

#include "imaging/codecs/jpeg/parallel/jpeg_zigzag.h"

namespace imaging::jpeg {

namespace {

// The sign extension of a coefficient's `size` extra bits.
std::int32_t extend(std::uint32_t bits, int size) {
    // With size 3, bits 0..3 mean -7..-4 and bits 4..7 stand for themselves, so 2 gives 2 - 8 + 1
    // = -5. Size 0 is tested first because the shift by size - 1 would be undefined.
    return size == 0 ? 0 : bits < (1u << (size - 1)) ? std::int32_t(bits) - (1 << size) + 1 : std::int32_t(bits);
}

// 64 bits of the data from `bit` on, of which at least 57 are valid.
std::uint64_t bits_at(const std::uint8_t* data, std::uint64_t bit) {
    std::uint64_t word;
    // Loads 8 bytes from any alignment, and the byte swap puts the first one on top. Bit 13 starts
    // in byte 1 and is shifted up by 5, which leaves 59 valid bits.
    std::memcpy(&word, data + (bit >> 3), sizeof word);
    return __builtin_bswap64(word) << (bit & 7);
}

}  // namespace

// The same checks as libjpeg's table builder: a table it refuses is refused.
std::optional<HuffmanTable> HuffmanTable::build(Class kind, const std::uint8_t (&counts)[17],
                                                const std::uint8_t (&symbols)[256]) {
    HuffmanTable table;
    // One place more than the 256 codes allowed, so that a zero always ends the list for the loop
    // over code lengths.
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
        // The code is now one past the last of this length and must still fit in it, which also
        // refuses a code of all ones. Two codes of length 1 leave code = 2, and 2 >= 1 << 1 fails.
        if (code >= (1u << length)) return std::nullopt;
        code <<= 1;
        ++length;
    }
    // A code read from the window is at least 0, so -1 makes decode_long pass over the unused
    // lengths.
    table.max_code_.fill(-1);
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (counts[l] == 0) continue;
        // With one code of length 2 (00) and two of length 3 (010, 011), length 3 starts at index
        // 1 with code 2. Its offset is -1, and code 3 finds symbol 2.
        table.offset_[std::size_t(l)] = p - std::int32_t(codes[std::size_t(p)]);
        p += counts[l];
        table.max_code_[std::size_t(l)] = std::int32_t(codes[std::size_t(p - 1)]);
    }
    table.fast_.fill(Entry{0, 0, kLonger});
    for (int i = 0; i < total; ++i) {
        const std::uint8_t symbol = symbols[i];
        if (kind == Class::DC && symbol > 15) return std::nullopt;
        table.symbols_[std::size_t(i)] = symbol;
        const int l = lengths[std::size_t(i)];
        if (l > kFastBits) continue;
        const int size = kind == Class::DC ? symbol : symbol & 15;
        const int run = kind == Class::DC ? 0 : symbol >> 4;
        // Every index that starts with the code gets an entry: 010 fills 256..383.
        const std::uint32_t first = codes[std::size_t(i)] << (kFastBits - l);
        for (std::uint32_t j = 0; j < (1u << (kFastBits - l)); ++j) {
            Entry& e = table.fast_[first + j];
            if (kind == Class::AC && size == 0) {
                e = Entry{0, std::uint8_t(l), run == 15 ? kZeroRun16 : kEndOfBlock};
            } else if (l + size <= kFastBits) {
                // The bits of j right after the code are the extra bits. For a code of 3 bits and
                // size 2, j has 7 bits and the shift by 5 keeps its top two.
                const std::uint32_t extra = (j >> (kFastBits - l - size)) & ((1u << size) - 1);
                e = Entry{std::int16_t(extend(extra, size)), std::uint8_t(l + size), std::uint8_t(run)};
            } else {
                // The code fits in the index but its extra bits do not, so decode_slow must read
                // them from the window.
                e = Entry{symbol, std::uint8_t(l), kCodeOnly};
            }
        }
    }
    return table;
}

namespace {

// Reads codes from a 64-bit window that slides along the data.
class BitWindow {
public:
    BitWindow(const std::uint8_t* data, std::uint64_t bit) : data_(data), bit_(bit), word_(bits_at(data, bit)) {}
    // Makes sure that the next 32 bits are in the window.
    void need_32() {
        // One step takes at most a 16-bit code and 15 extra bits, 31 in all, so 32 valid bits are
        // enough for it.
        if (valid_ < 32) {
            word_ = bits_at(data_, bit_);
            valid_ = 57;
        }
    }
    std::uint64_t word() const { return word_; }
    void skip(int n) {
        word_ <<= n;
        bit_ += std::uint64_t(n);
        valid_ -= n;
    }
    std::uint32_t take(int n) {
        // n must be at least 1, as a shift by 64 is undefined; callers handle size 0 themselves.
        const auto bits = std::uint32_t(word_ >> (64 - n));
        skip(n);
        return bits;
    }
    std::uint64_t bit() const { return bit_; }

private:
    const std::uint8_t* data_;
    std::uint64_t bit_;
    std::uint64_t word_;
    // A lower bound that holds for any bit offset, not the exact count.
    int valid_ = 57;
};

// One code and what it gives: the symbol-level slow path of the look-up.
// Returns false where no code matches. Inlined, so that the window stays in
// registers: passed to a call, it would live in memory for the whole block.
[[gnu::always_inline]] inline bool decode_slow(BitWindow& w, const HuffmanTable& table, HuffmanTable::Class kind,
                                               const HuffmanTable::Entry& e, int& run, std::int32_t& value,
                                               bool& end_of_block) {
    // For kCodeOnly these are already the symbol and the code's length; for kLonger both are
    // replaced below.
    int symbol = e.value;
    int length = e.length;
    if (e.kind == HuffmanTable::kLonger) {
        symbol = table.decode_long(w.word(), length);
        if (symbol < 0) return false;
    }
    w.skip(length);
    end_of_block = false;
    if (kind == HuffmanTable::Class::DC) {
        run = 0;
        value = extend(symbol ? w.take(symbol) : 0, symbol);
        return true;
    }
    run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
        end_of_block = run != 15;
        run = 15;  // with no coefficient: 16 positions with the loop's step
        value = 0;
        return true;
    }
    value = extend(w.take(size), size);
    return true;
}

template <bool kStore>
int decode_block_as(const std::uint8_t* data, std::uint64_t& bit, std::uint64_t end_bit, const HuffmanTable& dc_table,
                    const HuffmanTable& ac_table, std::uint32_t& dc, std::int16_t* coefficients,
                    const CoefficientPlaces& places) {
    BitWindow w(data, bit);
    {
        const HuffmanTable::Entry& e = dc_table.entry(w.word());
        std::int32_t diff = e.value;
        // Kinds below kZeroRun16 hold a finished value, and their length already includes the
        // extra bits. The new window covers the DC step without a refill.
        if (e.kind < HuffmanTable::kZeroRun16) {
            w.skip(e.length);
        } else {
            int run;
            bool end;
            if (!decode_slow(w, dc_table, HuffmanTable::Class::DC, e, run, diff, end)) return -1;
        }
        // Unsigned, so that a long chain of differences wraps instead of overflowing.
        dc += std::uint32_t(diff);
        if constexpr (kStore) coefficients[0] = std::int16_t(dc);
    }
    int last = 0;
    for (int k = 1; k < 64; ++k) {
        w.need_32();
        const HuffmanTable::Entry& e = ac_table.entry(w.word());
        int run = e.kind;
        std::int32_t value = e.value;
        if (e.kind < HuffmanTable::kZeroRun16) {
            w.skip(e.length);
        } else if (e.kind == HuffmanTable::kEndOfBlock) {
            w.skip(e.length);
            break;
        } else if (e.kind == HuffmanTable::kZeroRun16) {
            w.skip(e.length);
            // The loop's own step makes it 16. A run that passes position 63 simply ends the loop.
            k += 15;
            continue;
        } else {
            bool end;
            if (!decode_slow(w, ac_table, HuffmanTable::Class::AC, e, run, value, end)) return -1;
            if (end) break;
            // A coefficient with extra bits is never 0, so 0 can stand for the run.
            if (value == 0) {  // sixteen zeros
                k += 15;
                continue;
            }
        }
        k += run;
        // Must come before k is used as an index into places.
        if (k > 63) return -1;
        last = k;
        if constexpr (kStore) {
            const std::int16_t negate = places.negate[std::size_t(k)];
            // For negate = -1 this is two's complement negation: 5 ^ -1 = -6, and -6 + 1 = -5. For
            // 0 the value stays as it is.
            coefficients[places.index[std::size_t(k)]] = std::int16_t((value ^ negate) - negate);
        }
    }
    bit = w.bit();
    // One test per block is enough: 64 steps of at most 31 bits are 248 bytes, so a block that
    // starts inside the data stays within kReadPadding.
    return bit <= end_bit ? last : -1;
}

}  // namespace

int decode_block(const std::uint8_t* data, std::uint64_t& bit, std::uint64_t end_bit, const HuffmanTable& dc_table,
                 const HuffmanTable& ac_table, std::uint32_t& dc, std::int16_t* coefficients,
                 const CoefficientPlaces& places) {
    // Without coefficients the same walk still checks the codes and moves `bit` and `dc`, but the
    // stores are compiled out.
    return coefficients ? decode_block_as<true>(data, bit, end_bit, dc_table, ac_table, dc, coefficients, places)
                        : decode_block_as<false>(data, bit, end_bit, dc_table, ac_table, dc, nullptr, places);
}

}  // namespace imaging::jpeg
