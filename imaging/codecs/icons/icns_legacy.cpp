/*
 * Turns packed palette indices of 1, 4 or 8 bits into RGBA pixels. Colour data and the optional
 * mask are measured before the image is created, so the pixel loop can index both without further
 * tests. Colours come from fixed palettes, the 8-bit one built at its first lookup and then kept;
 * alpha comes from the mask alone.
 */
#include "imaging/codecs/icons/icns_legacy.h"

#include <array>

#include "imaging/error.h"

namespace imaging::icns {

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// The 16 colours of the Mac OS 4-bit system palette.
constexpr std::array<Rgb, 16> PALETTE_4{{
    {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
    {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
    {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
    {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
}};

// The Mac OS 8-bit system palette: the 6 x 6 x 6 cube from white down
// (without black), then ramps of red, green, blue and grey over the
// levels the cube lacks, then black.
std::array<Rgb, 256> make_palette_8() {
    constexpr std::array<std::uint8_t, 6> cube{0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    constexpr std::array<std::uint8_t, 10> ramp{0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    std::array<Rgb, 256> palette{};
    std::size_t i = 0;
    // Blue varies fastest, so index 1 is FF FF CC and index 6 is FF CC FF. The limit of 215 drops
    // the 216th colour, black, which belongs at index 255.
    for (std::uint8_t r : cube)
        for (std::uint8_t g : cube)
            for (std::uint8_t b : cube)
                if (i < 215) palette[i++] = {r, g, b};
    for (int channel = 0; channel < 3; ++channel)
        for (std::uint8_t level : ramp) {
            Rgb colour{0, 0, 0};
            colour[std::size_t(channel)] = level;
            palette[i++] = colour;
        }
    for (std::uint8_t level : ramp) palette[i++] = {level, level, level};
    // The ramps have filled 215 to 254 (30 primaries, then 10 greys), so i is 255 here.
    palette[i] = {0, 0, 0};
    return palette;
}

// The index must be below 2^bits, since the lookups are unchecked; the caller's bit mask ensures
// that.
Rgb colour_of(int bits, unsigned index) {
    static const std::array<Rgb, 256> palette_8 = make_palette_8();
    if (bits == 1) return index ? Rgb{0, 0, 0} : Rgb{0xFF, 0xFF, 0xFF};
    if (bits == 4) return PALETTE_4[index];
    return palette_8[index];
}

}  // namespace

std::size_t legacy_pixel_bytes(int bits, int width, int height) {
    return std::size_t(width) * std::size_t(height) * std::size_t(bits) / 8;
}

RasterImage decode_legacy(int bits, int width, int height, std::span<const std::uint8_t> pixels,
                          std::optional<std::span<const std::uint8_t>> mask_bits, const std::string& where) {
    const std::size_t needed = legacy_pixel_bytes(bits, width, height);
    if (pixels.size() < needed)
        throw Error(where + " is truncated: it needs " + std::to_string(needed) + " bytes and holds " +
                    std::to_string(pixels.size()));
    if (mask_bits && mask_bits->size() < legacy_pixel_bytes(1, width, height))
        throw Error(where + " has a truncated mask");
    // Uninitialized memory is fine here because the loop writes all four bytes of every pixel.
    RasterImage image(Mode::RGBA, width, height, RasterImage::Fill::Uninitialized);
    const int per_byte = 8 / bits;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = image.mutable_row(y);
        for (int x = 0; x < width; ++x, out += 4) {
            // Pixels are counted through the whole icon, so rows follow each other without
            // padding.
            const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
            // The leftmost pixel sits in the highest bits. At 4 bits, pixel 5 is in byte 2 with
            // shift 8 - 4 * 2 = 0, the low half.
            const int shift = 8 - bits * (int(i % std::size_t(per_byte)) + 1);
            const unsigned index = (pixels[i / std::size_t(per_byte)] >> shift) & ((1u << bits) - 1);
            const Rgb colour = colour_of(bits, index);
            out[0] = colour[0];
            out[1] = colour[1];
            out[2] = colour[2];
            out[3] = !mask_bits || (((*mask_bits)[i / 8] >> (7 - i % 8)) & 1) ? 255 : 0;
        }
    }
    return image;
}

}  // namespace imaging::icns
