/*
 * Checks pixel conversion between modes. A table gives exact samples for small one-row images, and
 * further tests cover palettes, transparency and the format and info that travel with the pixels.
 * Conversion to the same mode shares the buffer. Large images check that no row is left out, and
 * convert_rows is held to the result of cropping first and converting afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/error.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/crop.h"
#include "support/test_support.h"

using namespace imaging;

namespace {

using Samples = std::vector<std::uint8_t>;

// Lays the values out in the machine's own byte order, which is how samples wider than a byte are
// compared here. The expected bytes then hold on little-endian and big-endian machines alike.
template <typename T>
Samples native(std::initializer_list<T> values) {
    Samples bytes;
    for (T v : values) {
        std::uint8_t b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        bytes.insert(bytes.end(), b, b + sizeof v);
    }
    return bytes;
}

// A one-row image holding the given bytes.
RasterImage row_image(Mode mode, const Samples& bytes) {
    // The width is counted in pixels, so 12 bytes of I16 make 6. A byte count that is no whole
    // multiple of the pixel size must not be passed, because the copy takes all bytes.
    RasterImage image(mode, int(bytes.size()) / traits(mode).bytes_per_pixel, 1);
    std::memcpy(image.mutable_row(0), bytes.data(), bytes.size());
    return image;
}

Samples row_of(const RasterImage& image) { return {image.const_row(0), image.const_row(0) + image.row_bytes()}; }

// The palette has three entries, so indices from 3 up lie past its end. Transparency is a single
// index or a list of alphas; a string of whatever content means that no entry is set.
RasterImage palette_image(const Samples& indices, InfoValue transparency) {
    RasterImage image = row_image(Mode::P, indices);
    image.set_palette({10, 20, 30, 200, 100, 50, 1, 2, 3});
    if (!std::holds_alternative<std::string>(transparency)) image.info()["transparency"] = transparency;
    return image;
}

}  // namespace

// The modes wider than 8 bits follow different rules. I16 is scaled to and from L, so 129 becomes
// 129 * 255 / 65535 = 0.502, rounded to 1, and 128 falls just short and becomes 0. I32 and F32
// keep their values and are clipped to the target's range, so 300 becomes 255. Going from I32 to
// I16 also clips and does not scale. Luma for {10, 20, 30} is (2990 + 11740 + 3420) / 1000 =
// 18.15, hence 18.
TEST(Convert, ExactValuesForEachPairOfModes) {
    const struct {
        Mode from;
        Samples in;
        Mode to;
        Samples out;
        const char* why;
    } cases[] = {
        {Mode::RGB, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}, Mode::L, {76, 150, 29, 18},
         "luma 299/587/114, rounded"},
        {Mode::L, {0, 77, 255}, Mode::RGB, {0, 0, 0, 77, 77, 77, 255, 255, 255}, "grey replicated"},
        {Mode::L, {77}, Mode::RGBA, {77, 77, 77, 255}, "opaque"},
        {Mode::One, {0, 255}, Mode::RGB, {0, 0, 0, 255, 255, 255}, "black and white"},
        {Mode::LA, {90, 40}, Mode::RGBA, {90, 90, 90, 40}, "alpha kept"},
        {Mode::LA, {90, 40}, Mode::RGB, {90, 90, 90}, "alpha dropped"},
        {Mode::LA, {90, 40}, Mode::L, {90}, "alpha dropped"},
        {Mode::RGBA, {10, 20, 30, 0}, Mode::RGB, {10, 20, 30}, "alpha dropped, colour kept"},
        {Mode::RGBA, {255, 255, 255, 7}, Mode::LA, {255, 7}, "luma and alpha"},
        {Mode::RGB, {1, 2, 3}, Mode::RGBA, {1, 2, 3, 255}, "opaque"},
        {Mode::CMYK, {0, 0, 0, 0, 255, 255, 255, 255, 100, 50, 0, 200, 30, 60, 90, 20}, Mode::RGB,
         {255, 255, 255, 0, 0, 0, 33, 44, 55, 207, 180, 152}, "(255 - ink) * (255 - black) / 255, rounded"},
        {Mode::CMYK, {100, 50, 0, 200}, Mode::RGBA, {33, 44, 55, 255}, "opaque"},
        {Mode::RGB, {0, 128, 255}, Mode::CMYK, {255, 127, 0, 0}, "naive: no black"},
        {Mode::I16, native<std::uint16_t>({0, 128, 129, 255, 32768, 65535}), Mode::L, {0, 0, 1, 1, 128, 255},
         "round(v * 255 / 65535)"},
        {Mode::I32, native<std::int32_t>({-5, 0, 200, 255, 300, 100000}), Mode::L, {0, 0, 200, 255, 255, 255}, "clipped"},
        {Mode::F32, native<float>({-1.0f, 0.4f, 2.5f, 3.5f, 127.6f, 254.5f, 1e9f}), Mode::L, {0, 0, 2, 4, 128, 254, 255},
         "clipped, rounded half to even"},
        {Mode::I16, native<std::uint16_t>({0x1234}), Mode::RGB, {0x12, 0x12, 0x12}, "scaled, replicated"},
        {Mode::RGB, {127, 127, 127, 128, 128, 128, 255, 0, 0}, Mode::One, {0, 255, 0}, "luma threshold at 128"},
        {Mode::L, {0, 1, 255}, Mode::I16, native<std::uint16_t>({0, 257, 65535}), "v * 257"},
        {Mode::L, {0, 200}, Mode::I32, native<std::int32_t>({0, 200}), "same values"},
        {Mode::L, {200}, Mode::F32, native<float>({200.0f}), "same values"},
        {Mode::I16, native<std::uint16_t>({40000}), Mode::I32, native<std::int32_t>({40000}), "same values"},
        {Mode::I32, native<std::int32_t>({-1, 70000}), Mode::I16, native<std::uint16_t>({0, 65535}), "clipped"},
        {Mode::F32, native<float>({1.5f, -3.0f}), Mode::I32, native<std::int32_t>({2, -3}), "rounded"},
        {Mode::L, {3, 250}, Mode::P, {3, 250}, "index of the grey palette"},
    };
    for (const auto& c : cases) {
        const RasterImage out = convert(row_image(c.from, c.in), c.to);
        EXPECT_EQ(out.mode(), c.to);
        EXPECT_EQ(row_of(out), c.out) << mode_name(c.from) << " -> " << mode_name(c.to) << ": " << c.why;
    }
}

// An index past the palette reads as opaque black. To grey, the palette colour goes through luma:
// {200, 100, 50} gives 124.2, hence 124. A transparent entry keeps its colour and just gets alpha
// 0, so the RGBA samples still read 200, 100, 50.
TEST(Convert, PaletteGoesThroughItsColoursAndTransparency) {
    const Samples indices{0, 1, 2, 9};  // 9 lies past the palette
    EXPECT_EQ(row_of(convert(palette_image(indices, std::string("none")), Mode::RGB)),
              (Samples{10, 20, 30, 200, 100, 50, 1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(row_of(convert(palette_image(indices, std::string("none")), Mode::L)), (Samples{18, 124, 2, 0}));
    EXPECT_EQ(row_of(convert(palette_image(indices, std::int64_t{1}), Mode::RGBA)),
              (Samples{10, 20, 30, 255, 200, 100, 50, 0, 1, 2, 3, 255, 0, 0, 0, 255}));
    // Per-index alphas; indices past the list are opaque.
    EXPECT_EQ(row_of(convert(palette_image(indices, Bytes{128, 0}), Mode::RGBA)),
              (Samples{10, 20, 30, 128, 200, 100, 50, 0, 1, 2, 3, 255, 0, 0, 0, 255}));
    EXPECT_EQ(row_of(convert(palette_image(indices, Bytes{128, 0}), Mode::LA)), (Samples{18, 128, 124, 0, 2, 255, 0, 255}));
}

// For a grey image the transparency entry names a sample value, not an index: pixels equal to 6
// get alpha 0, the rest 255.
TEST(Convert, GreyWithATransparentValueGainsAlpha) {
    RasterImage grey = row_image(Mode::L, {5, 6});
    grey.info()["transparency"] = std::int64_t{6};
    EXPECT_EQ(row_of(convert(grey, Mode::RGBA)), (Samples{5, 5, 5, 255, 6, 6, 6, 0}));
}

// Once the transparency has moved into the alpha channel, the entry has to go, as it would name an
// index into a palette that the result no longer has.
TEST(Convert, CarriesFormatAndInfoButDropsTheAppliedTransparency) {
    RasterImage image = palette_image({0, 1}, std::int64_t{1});
    image.set_format("GIF");
    image.info()["dpi"] = NumberPair{72, 72};
    const RasterImage out = convert(image, Mode::RGBA);
    EXPECT_EQ(out.format(), std::optional<std::string>("GIF"));
    EXPECT_TRUE(out.info().contains("dpi"));
    EXPECT_FALSE(out.info().contains("transparency"));
    EXPECT_TRUE(out.palette().empty());
}

// An unchanged mode costs no copy. Callers get the same buffer back and must not take the result
// for separate pixels.
TEST(Convert, ToTheSameModeSharesThePixels) {
    for (Mode mode : {Mode::One, Mode::L, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK, Mode::I16, Mode::F32}) {
        const RasterImage image = test_support::pattern_image(mode, 6, 5);
        const RasterImage out = convert(image, mode);
        EXPECT_EQ(out.buffer_identity(), image.buffer_identity()) << mode_name(mode);
        EXPECT_TRUE(out.same_pixels(image)) << mode_name(mode);
    }
}

// Entry i of the palette is the grey (i, i, i), so a sample can serve as its own index, and the 0
// and 255 of a One image stay as they are. Bytes 600 and 602 are the red and blue of entry 200.
// Colour is refused with an error that names both modes, as no palette is worked out for it.
TEST(Convert, GreyModesGetAGreyPaletteButColourCannotBecomeAPalette) {
    const RasterImage out = convert(row_image(Mode::One, {0, 255}), Mode::P);
    ASSERT_EQ(out.palette_size(), 256);
    EXPECT_EQ(out.palette()[3 * 200], 200);
    EXPECT_EQ(out.palette()[3 * 200 + 2], 200);
    EXPECT_EQ(row_of(out), (Samples{0, 255}));
    try {
        convert(row_image(Mode::RGB, {1, 2, 3}), Mode::P);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "cannot convert mode RGB to P");
    }
}

TEST(Convert, EveryModeReachesTheDisplayModesOnLargeImages) {
    // Big enough to be split over threads: every row must be converted.
    for (Mode mode : {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK, Mode::I16, Mode::I32,
                      Mode::F32}) {
        RasterImage image(mode, 300, 500);
        for (int y = 0; y < image.height(); ++y) std::memset(image.mutable_row(y), 0xff, image.row_bytes());
        // Makes index 255 white for the P image, which would otherwise not follow the all-white
        // rule below.
        image.set_palette(Samples(3 * 256, 0xff));
        const RasterImage rgb = convert(image, Mode::RGB);
        int off = 0;
        for (int y = 0; y < rgb.height(); ++y)
            for (std::size_t i = 0; i < rgb.row_bytes(); ++i) off += rgb.const_row(y)[i] != 255;
        // All-ones bytes are white in every mode but "I" (-1, clipped to black),
        // "F" (NaN, black) and "CMYK" (full ink, black).
        const bool black = mode == Mode::I32 || mode == Mode::F32 || mode == Mode::CMYK;
        // For the black modes, each of the 900 * 500 = 450,000 samples has to differ from 255; for
        // the others, none may. A skipped row would break one count or the other.
        EXPECT_EQ(off, black ? int(rgb.row_bytes()) * rgb.height() : 0) << mode_name(mode);
    }
}

// Rows run from top up to but not including bottom, so 11 to 29 gives 18 rows, the same as the
// crop box. Some pairs have equal modes, such as L to L, and there too the band has to be cut out
// instead of the whole image being returned.
TEST(Convert, ABandOfRowsConvertsAsThatBandCutOutWould) {
    for (Mode mode : {Mode::L, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK, Mode::I16, Mode::F32}) {
        RasterImage image = test_support::pattern_image(mode, 7, 40);
        if (mode == Mode::P) image.info()["transparency"] = std::int64_t{3};
        for (Mode target : {Mode::RGBA, Mode::L, Mode::F32}) {
            const RasterImage band = convert_rows(image, target, 11, 29);
            const RasterImage expected = convert(crop(image, Box{0, 11, 7, 29}), target);
            EXPECT_TRUE(band.same_pixels(expected)) << mode_name(mode) << " to " << mode_name(target);
            // A transparency entry has to be dropped or kept exactly as a full conversion does it.
            // P to RGBA applies index 3.
            EXPECT_EQ(band.info().contains("transparency"), expected.info().contains("transparency"));
        }
    }
    const RasterImage image = test_support::pattern_image(Mode::RGB, 4, 10);
    // A negative top, a bottom past the 10 rows and an empty band are refused, not clamped.
    for (const auto& [top, bottom] : {std::pair{-1, 5}, {3, 11}, {6, 6}}) {
        EXPECT_THROW(convert_rows(image, Mode::RGBA, top, bottom), Error) << top << ".." << bottom;
    }
}
