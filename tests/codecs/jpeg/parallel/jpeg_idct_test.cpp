// The AVX2 inverse DCT gives the plain one's samples to the bit and gives up
// on exactly the blocks the plain one gives up on: every single coefficient
// at every value up to past the largest input, and pseudo-random blocks of
// every size of coefficient under several patterns of quantisation steps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/codecs/jpeg/parallel/jpeg_idct_islow.h"

namespace {

namespace islow = imaging::jpeg::islow;

using Block = std::array<std::int16_t, 64>;
using Quant = std::array<std::uint16_t, 64>;

// A stride wider than a row, so that a sample written to the wrong place or
// past a row shows in the bytes between the rows.
constexpr std::size_t kStride = 13;
constexpr std::uint8_t kUntouched = 0xa5;

struct Outcome {
    bool done;
    std::array<std::uint8_t, kStride * 8 + 8> bytes;
};

Outcome run(islow::Transform transform, const Block& block, const Quant& quant) {
    Outcome o;
    o.bytes.fill(kUntouched);
    o.done = transform(block.data(), quant.data(), o.bytes.data() + 4, kStride);
    return o;
}

// Deterministic on every platform, unlike the standard distributions.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    int between(int low, int high) { return low + int(next() % std::uint64_t(high - low + 1)); }
};

class JpegIdctAvx2 : public testing::Test {
protected:
    void SetUp() override {
        avx2_ = islow::transform_avx2();
        if (!avx2_) GTEST_SKIP() << "no AVX2 on this processor";
    }

    // Counts the blocks either version gives up on; fails on the first
    // difference, saying which block it was (`name` gives its name).
    template <class Name>
    int given_up_on(const Block& block, const Quant& quant, const Name& name) {
        const Outcome plain = run(islow::transform_plain, block, quant), vector = run(avx2_, block, quant);
        if (plain.done != vector.done || plain.bytes != vector.bytes) {
            ADD_FAILURE() << name() << ": plain " << (plain.done ? "done" : "gave up") << ", AVX2 "
                          << (vector.done ? "done" : "gave up") << (plain.done == vector.done ? ", bytes differ" : "");
            failed_ = true;
        }
        return plain.done ? 0 : 1;
    }

    islow::Transform avx2_ = nullptr;
    bool failed_ = false;
};

TEST_F(JpegIdctAvx2, MatchesThePlainTransformForEverySingleCoefficient) {
    // With steps of 1 the dequantised value is the coefficient. Every value
    // up to past the largest sample's: there lie the bounds of the first
    // pass's results and of the samples, wherever they are for a position.
    // Past it, where the samples leave their range, a sparser sweep, and
    // every value around the largest input.
    constexpr int kPastSamples = 4200;
    std::vector<int> values;
    for (int v = -kPastSamples; v <= kPastSamples; ++v) values.push_back(v);
    for (int v = kPastSamples + 1; v < islow::kLargestInput - 16; v += 61) values.insert(values.end(), {v, -v});
    for (int v = islow::kLargestInput - 16; v <= islow::kLargestInput + 16; ++v) values.insert(values.end(), {v, -v});
    Quant ones;
    ones.fill(1);
    int given_up_below_largest_input = 0;
    for (int at = 0; at < 64 && !failed_; ++at)
        for (std::size_t i = 0; i < values.size() && !failed_; ++i) {
            const int value = values[i];
            Block block{};
            block[std::size_t(at)] = std::int16_t(value);
            const int given_up = given_up_on(
                block, ones, [&] { return "coefficient " + std::to_string(at) + " = " + std::to_string(value); });
            if (value >= -islow::kLargestInput && value <= islow::kLargestInput)
                given_up_below_largest_input += given_up;
        }
    EXPECT_GT(given_up_below_largest_input, 0) << "the sweep reaches no bound but the largest input";
}

TEST_F(JpegIdctAvx2, MatchesThePlainTransformAtTheEdgesOfTheSampleRange) {
    // A DC near the one that puts the samples at -512 or 511, which also
    // puts the first pass's results near the largest input, and a second,
    // small coefficient that moves some of them across one bound or other.
    Quant ones;
    ones.fill(1);
    int blocks = 0, given_up = 0;
    for (const int low_dc : {-4104, 4084})
        for (int dc = low_dc; dc <= low_dc + 16; ++dc)
            for (int at = 1; at < 64 && !failed_; ++at)
                for (int value = -48; value <= 48 && !failed_; ++value) {
                    Block block{};
                    block[0] = std::int16_t(dc);
                    block[std::size_t(at)] = std::int16_t(value);
                    ++blocks;
                    given_up += given_up_on(block, ones, [&] {
                        return "DC " + std::to_string(dc) + ", coefficient " + std::to_string(at) + " = " +
                               std::to_string(value);
                    });
                }
    EXPECT_GT(given_up, 0);
    EXPECT_LT(given_up, blocks);
}

TEST_F(JpegIdctAvx2, MatchesThePlainTransformOnRandomBlocksUnderEveryQuantisation) {
    Random random{20270103};
    struct Steps {
        const char* name;
        int low, high;      // each step is drawn from low..high ...
        bool by_frequency;  // ... or grows from low to high with the frequency
    };
    const Steps quantisations[] = {
        {"all 1", 1, 1, false},          {"all 255", 255, 255, false},    {"all 65535", 65535, 65535, false},
        {"1 to 255", 1, 255, false},     {"0 to 65535", 0, 65535, false}, {"growing 2 to 120", 2, 120, true},
        {"growing 1 to 16", 1, 16, true},
    };
    struct Coefficients {
        const char* name;
        int largest;       // magnitudes up to this ...
        int nonzero_in_8;  // ... in this many of each 8 coefficients
        bool decaying;     // ... or smaller with the frequency, as in photographs
    };
    const Coefficients sizes[] = {
        {"photograph-like", 1024, 3, true}, {"sparse small", 16, 1, false}, {"dense small", 64, 8, false},
        {"medium", 1024, 4, false},         {"large", 4096, 2, false},      {"any", 32767, 8, false},
        {"any, sparse", 32767, 1, false},
    };
    int blocks = 0, given_up = 0;
    for (const Steps& steps : quantisations)
        for (const Coefficients& size : sizes)
            for (int n = 0; n < 3000 && !failed_; ++n) {
                Quant quant;
                Block block;
                for (int i = 0; i < 64; ++i) {
                    const int frequency = i / 8 + i % 8;  // 0..14
                    quant[std::size_t(i)] =
                        std::uint16_t(steps.by_frequency ? steps.low + (steps.high - steps.low) * frequency / 14
                                                         : random.between(steps.low, steps.high));
                    const int largest = size.decaying ? size.largest >> frequency : size.largest;
                    const bool nonzero = i == 0 || random.between(1, 8) <= size.nonzero_in_8;
                    block[std::size_t(i)] = std::int16_t(nonzero ? random.between(-largest - 1, largest) : 0);
                }
                ++blocks;
                given_up += given_up_on(block, quant, [&] {
                    return std::string(size.name) + " coefficients, steps " + steps.name + ", block " +
                           std::to_string(n);
                });
            }
    // Both outcomes are compared, not only one.
    EXPECT_GT(given_up, 0);
    EXPECT_LT(given_up, blocks);
}

}  // namespace
