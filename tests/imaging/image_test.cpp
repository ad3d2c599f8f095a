/*
 * Checks how an image stores its pixels and metadata, and how metadata values turn into text.
 * Copies share one pixel buffer and one info map until a mutable accessor is used to change one of
 * them, and both sides are inspected after that split. The other tests pin down row padding, size
 * limits, mode names and number formatting.
 */
#include <gtest/gtest.h>

#include <utility>

#include "imaging/error.h"
#include "imaging/image.h"
#include "imaging/info.h"

using namespace imaging;

TEST(RasterImage, CopiesSharePixelsUntilOneIsWritten) {
    RasterImage big(Mode::RGB, 10000, 10000);  // 100 megapixels
    RasterImage copy = big;
    EXPECT_EQ(copy.buffer_identity(), big.buffer_identity());
    // The write gives the copy a buffer of its own first, so the original still reads 0 below.
    copy.mutable_row(0)[0] = 7;
    EXPECT_NE(copy.buffer_identity(), big.buffer_identity());
    EXPECT_EQ(big.const_row(0)[0], 0);
    EXPECT_EQ(copy.const_row(0)[0], 7);
}

TEST(RasterImage, CopiesShareInfoUntilOneChangesIt) {
    imaging::RasterImage original(imaging::Mode::RGB, 4, 4);
    original.info()["icc_profile"] = imaging::Bytes(1000, 1);
    const imaging::RasterImage copy = original;
    // as_const selects the read-only accessor. The mutable one is the route by which a shared map
    // is separated, so using it here could upset the very sharing being checked.
    EXPECT_EQ(&copy.info(), &std::as_const(original).info());
    original.info()["icc_profile"] = imaging::Bytes(10, 2);
    EXPECT_NE(&copy.info(), &std::as_const(original).info());
    EXPECT_EQ(std::get<imaging::Bytes>(copy.info().at("icc_profile")), imaging::Bytes(1000, 1));
    EXPECT_EQ(std::get<imaging::Bytes>(original.info().at("icc_profile")), imaging::Bytes(10, 2));
    EXPECT_TRUE(imaging::RasterImage().info().empty());
}

TEST(RasterImage, WideRowsAreAlignedAndNarrowRowsPacked) {
    for (Mode mode : {Mode::One, Mode::L, Mode::LA, Mode::RGBA, Mode::I16, Mode::F32}) {
        const RasterImage narrow(mode, 13, 3);
        EXPECT_EQ(narrow.stride(), narrow.row_bytes()) << mode_name(mode);
        // 1025 is one past a multiple of 64, the worst case for padding: an L row grows to 1088
        // bytes, 63 more than its pixels and just inside the bound below.
        const RasterImage wide(mode, 1025, 3);
        EXPECT_GE(wide.stride(), wide.row_bytes()) << mode_name(mode);
        EXPECT_LT(wide.stride(), wide.row_bytes() + 64) << mode_name(mode);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.const_row(1)) % 64, 0u) << mode_name(mode);
    }
    // RGB rows are packed at any width, so the display takes them uncopied.
    for (int width : {13, 1025, 6000}) EXPECT_EQ(RasterImage(Mode::RGB, width, 3).stride(), std::size_t(width) * 3);
}

// Padding is part of what the memory limit counts, so it must not turn a
// small tall picture into gigabytes.
TEST(RasterImage, ATallOnePixelWidePictureNeedsOneBytePerRow) {
    // Rounding each one-byte row up to 64 bytes would make this 1,024,000,000 bytes.
    EXPECT_EQ(checked_image_bytes(1, 16'000'000, 1), 16'000'000u);
    EXPECT_EQ(checked_image_bytes(1, 100'000'000, 1), 100'000'000u);
}

TEST(RasterImage, ModeNamesRoundTrip) {
    for (const char* name : {"1", "L", "LA", "P", "RGB", "RGBA", "CMYK", "I;16", "I", "F"}) {
        auto mode = mode_from_name(name);
        // Stops here on an unknown name, because the next line dereferences the optional.
        ASSERT_TRUE(mode) << name;
        EXPECT_EQ(mode_name(*mode), name);
    }
    EXPECT_FALSE(mode_from_name("YCbCr"));
}

TEST(RasterImage, SizesOutsideTheLimitsFailBeforeAllocating) {
    EXPECT_THROW(RasterImage(Mode::RGB, 0, 10), Error);
    EXPECT_THROW(RasterImage(Mode::RGB, 10, -1), Error);
    try {
        // 40 gigapixels at 4 bytes each would be 160 GB, so the check has to come before the
        // allocation.
        RasterImage(Mode::RGBA, 200000, 200000);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "image of 200000 x 200000 pixels is larger than the 1 gigapixel limit");
    }
}

TEST(InfoText, RealsKeepADecimalPointAndPairsReadBack) {
    // Values get the fewest digits that read back exactly, which is why 0.1 + 0.2 needs seventeen.
    // Plain notation runs from 0.0001 to just below 1e16, and an exponent appears outside that
    // range.
    EXPECT_EQ(real_text(72.0), "72.0");
    EXPECT_EQ(real_text(71.9836), "71.9836");
    EXPECT_EQ(real_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(real_text(1e5), "100000.0");
    EXPECT_EQ(real_text(0.0001), "0.0001");
    EXPECT_EQ(real_text(-2.5e15), "-2500000000000000.0");
    EXPECT_EQ(real_text(1e16), "1e+16");
    EXPECT_EQ(real_text(1.5e-5), "1.5e-05");
    EXPECT_EQ(real_text(0.0), "0.0");
    EXPECT_EQ(info_text(InfoValue{std::int64_t{95}}), "95");
    EXPECT_EQ(info_text(InfoValue{std::string("lzw")}), "lzw");
    // Within a pair a whole number prints bare, without the ".0" that real_text adds.
    EXPECT_EQ(info_text(InfoValue{NumberPair{300, 72.5}}), "(300, 72.5)");
    EXPECT_EQ(info_text(InfoValue{Bytes(12)}), "<12 bytes>");
}
