// The AVX2 YCbCr to RGB conversion gives the plain one's bytes for every
// luma, blue and red value together, and for every row width writes the
// pixels of that width and nothing past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/codecs/jpeg/parallel/jpeg_ycc.h"

namespace {

namespace ycc = imaging::jpeg::ycc;

class JpegYccAvx2 : public testing::Test {
protected:
    void SetUp() override {
        avx2_ = ycc::convert_avx2();
        if (!avx2_) GTEST_SKIP() << "no AVX2 on this processor";
    }
    ycc::Convert avx2_ = nullptr;
};

TEST_F(JpegYccAvx2, MatchesThePlainConversionForEveryColour) {
    // One row per luma value, holding every pair of blue and red values.
    constexpr int kWidth = 256 * 256;
    std::vector<std::uint8_t> y(kWidth), cb(kWidth), cr(kWidth);
    for (int i = 0; i < kWidth; ++i) {
        cb[std::size_t(i)] = std::uint8_t(i >> 8);
        cr[std::size_t(i)] = std::uint8_t(i);
    }
    std::vector<std::uint8_t> plain(3 * kWidth), vector(3 * kWidth);
    for (int luma = 0; luma < 256; ++luma) {
        std::fill(y.begin(), y.end(), std::uint8_t(luma));
        ycc::convert_plain(y.data(), cb.data(), cr.data(), kWidth, plain.data());
        avx2_(y.data(), cb.data(), cr.data(), kWidth, vector.data());
        for (int i = 0; i < kWidth; ++i)
            for (int channel = 0; channel < 3; ++channel)
                ASSERT_EQ(plain[std::size_t(3 * i + channel)], vector[std::size_t(3 * i + channel)])
                    << "Y " << luma << " Cb " << (i >> 8) << " Cr " << (i & 255) << " channel " << channel;
    }
}

TEST_F(JpegYccAvx2, WritesExactlyTheRowForEveryWidth) {
    // Widths around the 16 pixels done at once, each pixel different.
    constexpr int kLargest = 50;
    std::vector<std::uint8_t> y(kLargest), cb(kLargest), cr(kLargest);
    for (int i = 0; i < kLargest; ++i) {
        y[std::size_t(i)] = std::uint8_t(i * 37 + 11);
        cb[std::size_t(i)] = std::uint8_t(i * 101 + 3);
        cr[std::size_t(i)] = std::uint8_t(i * 59 + 200);
    }
    for (int width = 0; width <= kLargest; ++width) {
        std::vector<std::uint8_t> plain(3 * kLargest + 16, 0xa5), vector(plain);
        ycc::convert_plain(y.data(), cb.data(), cr.data(), width, plain.data());
        avx2_(y.data(), cb.data(), cr.data(), width, vector.data());
        EXPECT_EQ(plain, vector) << "width " << width;
        EXPECT_EQ(vector[std::size_t(3 * width)], 0xa5) << "width " << width;
    }
}

}  // namespace
