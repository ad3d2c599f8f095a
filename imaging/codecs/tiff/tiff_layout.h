#pragma once

// How one TIFF directory's samples become an image: its tags are read first,
// then a layout is chosen from them alone.
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <optional>

#include "imaging/image.h"

namespace imaging::tiff {

// The tags a layout is chosen from, as the directory holds them (libtiff's
// defaults where a tag is absent).
struct DirectoryTags {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t ink_set = INKSET_CMYK;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t extra_count = 0;
    std::uint16_t first_extra = EXTRASAMPLE_UNSPECIFIED;  // when extra_count > 0
    std::uint16_t subsampling_x = 2;
    std::uint16_t subsampling_y = 2;
    bool tiled = false;
    std::uint32_t tile_width = 0;   // when tiled
    std::uint32_t tile_height = 0;
    std::uint32_t rows_per_strip = 0;  // when not tiled
    // YCbCr coefficients and reference range as written in the file, and as
    // libtiff's RGBA reader uses them (the file's, else the defaults).
    std::optional<std::array<float, 3>> luma;
    std::optional<std::array<float, 6>> reference;
    std::optional<std::array<float, 3>> luma_or_default;
    std::optional<std::array<float, 6>> reference_or_default;
};

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 1;              // per sample
    int samples = 1;           // per pixel, extra samples included
    bool separate_planes = false;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool has_alpha = false;    // the first extra sample is alpha
    bool associated_alpha = false;
    std::optional<Mode> mode;  // absent: libtiff's RGBA reader
    bool float_colour = false; // 32-bit float RGB, scaled from 0..1 to 8 bits
    bool ycbcr = false;        // unsubsampled 8-bit YCbCr, converted to RGB
    int chroma_h = 1;          // subsampled YCbCr, read as packed blocks of
    int chroma_v = 1;          // chroma_h x chroma_v pixels when either is above 1
    bool rescaled = false;     // integer samples of another depth than the mode's
    bool lab = false;          // CIE L*a*b*, converted to sRGB
    bool signed_grey = false;  // 16-bit signed grey, sign-extended into "I"
    bool cmyk_alpha = false;   // CMYK and its alpha, shown by the CMYK rule as "RGBA"
    std::array<float, 3> luma{0.299f, 0.587f, 0.114f};
    std::array<float, 6> reference{0, 255, 128, 255, 128, 255};  // black and white of Y, Cb, Cr
};

DirectoryTags read_tags(TIFF* tif);

Layout choose_layout(const DirectoryTags& tags);

// The current directory's layout. JPEG-compressed YCbCr is read as RGB, which
// libtiff is told here, since libjpeg does that conversion.
Layout layout_of(TIFF* tif);

}  // namespace imaging::tiff
