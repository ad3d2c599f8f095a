/*
 * Turns the tags of libtiff's current directory into a Layout, the plan by which the reader
 * decodes and converts samples. layout_of is the way through: read_tags copies the tags out of the
 * handle, choose_layout decides from that copy, and the handle is touched again only to set the
 * JPEG colour mode. The directory therefore has to be selected before the call, and strip, tile
 * and row sizes asked for after it. A directory that fits no mode is no error here; its mode stays
 * empty and the caller falls back on the RGBA reader.
 */
#include "imaging/codecs/tiff/tiff_layout.h"

#include <algorithm>
#include <cmath>

namespace imaging::tiff {

namespace {

// The array libtiff points to belongs to its handle, so the values are copied to outlive a change
// of directory.
template <std::size_t N>
std::optional<std::array<float, N>> floats_of(const float* values) {
    if (!values) return std::nullopt;
    std::array<float, N> copy;
    std::copy(values, values + N, copy.begin());
    return copy;
}

// Unsubsampled YCbCr with its coefficients and reference range; coefficients
// that cannot be right (zero, not summing to 1) give way to ITU-R 601's.
void choose_ycbcr_parameters(const DirectoryTags& t, Layout& l) {
    // All three must be positive because ycbcr_to_rgb divides by the green one. 0.25, 0.5 and 0.2
    // sum to 0.95 and are refused, which leaves the defaults already in the Layout. NaN fails the
    // comparisons too.
    if (const auto& luma = t.luma;
        luma && (*luma)[0] > 0 && (*luma)[1] > 0 && (*luma)[2] > 0 &&
        std::abs((*luma)[0] + (*luma)[1] + (*luma)[2] - 1.0f) < 0.01f)
        l.luma = *luma;
    // Black and white of each channel must differ, since the conversion divides by their
    // difference.
    if (const auto& r = t.reference; r && (*r)[1] != (*r)[0] && (*r)[3] != (*r)[2] && (*r)[5] != (*r)[4])
        l.reference = *r;
}

// Subsampled YCbCr whose blocks line up with its strips or tiles, with the
// parameters libtiff's RGBA reader would use, which the converter shares.
bool choose_blocks(const DirectoryTags& t, Layout& l) {
    const int h = t.subsampling_x, v = t.subsampling_y;
    const auto factor = [](int f) { return f == 1 || f == 2 || f == 4; };
    // 1x1 is turned away as well: it has no blocks, and choose_layout has already given it a mode
    // where it can.
    if (!factor(h) || !factor(v) || h * v == 1) return false;
    if (t.tiled) {
        // The zero checks cover missing tile tags. A tile whose side is no multiple of the factor
        // would cut a block in two.
        if (t.tile_width == 0 || t.tile_height == 0 || t.tile_width % h != 0 || t.tile_height % v != 0) return false;
    } else if (t.rows_per_strip == 0 || (t.rows_per_strip < t.height && t.rows_per_strip % v != 0)) {
        return false;
    }
    // Both are needed, as the converter has no fallback of its own here.
    if (!t.luma_or_default || !t.reference_or_default) return false;
    const auto& luma = *t.luma_or_default;
    const auto& reference = *t.reference_or_default;
    // Values libtiff's tables cannot be built from are left to its reader, which refuses them.
    const auto usable = [](float f) { return std::isfinite(f) && std::abs(f) < 1e9f; };
    if (!std::all_of(luma.begin(), luma.end(), usable) || luma[1] == 0 ||
        !std::all_of(reference.begin(), reference.end(), usable))
        return false;
    // The layout is written only after every check has passed, so a refusal leaves it as it was.
    l.luma = luma;
    l.reference = reference;
    l.chroma_h = h;
    l.chroma_v = v;
    return true;
}

}  // namespace

DirectoryTags read_tags(TIFF* tif) {
    DirectoryTags t;
    // A call that finds no tag leaves the field alone, so an absent size stays 0.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sample_format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &t.ink_set);
    // This tag has no libtiff default, so the kind is guessed from the sample count, which must be
    // read first: 4 samples count as RGB, 2 as grey.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric))
        t.photometric = t.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &t.extra_count, &extra) && t.extra_count > 0 && extra)
        t.first_extra = extra[0];
    else
        t.extra_count = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &t.subsampling_x, &t.subsampling_y);
    t.tiled = TIFFIsTiled(tif);
    if (t.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &t.tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &t.tile_height);
    } else {
        // A value of at least the height means that one strip holds the whole plane.
        t.rows_per_strip = t.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &t.rows_per_strip);
    }
    float* luma = nullptr;
    float* reference = nullptr;
    // The plain getter answers only for tags the directory holds, the defaulted one also fills in
    // libtiff's values. Both results are kept because choose_ycbcr_parameters has its own
    // fallback, while choose_blocks must match libtiff.
    if (TIFFGetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma)) t.luma = floats_of<3>(luma);
    if (TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference)) t.reference = floats_of<6>(reference);
    luma = reference = nullptr;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma)) t.luma_or_default = floats_of<3>(luma);
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference))
        t.reference_or_default = floats_of<6>(reference);
    return t;
}

// YCbCr gets its mode before the switch, whose default case leaves it standing. Within the switch,
// a break before a mode is set sends the directory to the RGBA reader.
Layout choose_layout(const DirectoryTags& t) {
    Layout l;
    l.width = t.width;
    l.height = t.height;
    l.bits = t.bits;
    l.samples = t.samples;
    l.sample_format = t.sample_format;
    l.photometric = t.photometric;
    // With a single sample, both planar settings store the same bytes.
    l.separate_planes = t.planar == PLANARCONFIG_SEPARATE && t.samples > 1;
    if (t.extra_count > 0) {
        l.has_alpha = t.first_extra == EXTRASAMPLE_ASSOCALPHA || t.first_extra == EXTRASAMPLE_UNASSALPHA;
        l.associated_alpha = t.first_extra == EXTRASAMPLE_ASSOCALPHA;
    }
    const int bits = t.bits, samples = t.samples, extra_count = t.extra_count;
    // Colour samples without the extras: 4 samples with 1 extra make 3. The cases below test this
    // rather than the raw count.
    const int colour = samples - extra_count;
    const bool uint8 = bits == 8 && l.sample_format == SAMPLEFORMAT_UINT;

    // JPEG-compressed YCbCr: libjpeg converts to RGB, which reads like any RGB file.
    if (l.photometric == PHOTOMETRIC_YCBCR && t.compression == COMPRESSION_JPEG && uint8 && colour == 3)
        l.photometric = PHOTOMETRIC_RGB;
    if (l.photometric == PHOTOMETRIC_YCBCR && uint8 && colour == 3 && t.subsampling_x == 1 && t.subsampling_y == 1) {
        l.mode = Mode::RGB;
        l.ycbcr = true;
        choose_ycbcr_parameters(t, l);
    }
    if (l.photometric == PHOTOMETRIC_YCBCR && uint8 && samples == 3 && !l.separate_planes &&
        t.compression != COMPRESSION_OJPEG && choose_blocks(t, l))
        l.mode = Mode::RGB;
    // Unsigned samples of any depth the general sample reader takes. It also gates `rescaled`
    // below: 16-bit RGB has 8 bits per band in its mode and is rescaled, 16-bit grey already fills
    // "I;16" and is not.
    const bool integer = l.sample_format == SAMPLEFORMAT_UINT && bits >= 1 && bits <= 32;
    switch (l.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            // The tests below run from special to general, so their order matters. 12-bit grey
            // reaches the last one and becomes "I;16", 3-bit grey "L". An extra sample that is not
            // alpha is dropped at 8 bits, but at other depths ends the search without a mode.
            if (colour != 1) break;
            if (bits == 1 && extra_count == 0) l.mode = Mode::One;
            else if (uint8) l.mode = l.has_alpha ? Mode::LA : Mode::L;
            else if ((bits == 2 || bits == 4) && extra_count == 0) l.mode = Mode::L;
            else if (integer && l.has_alpha) l.mode = Mode::LA;
            else if (extra_count > 0) break;
            else if (bits == 16 && l.sample_format == SAMPLEFORMAT_UINT) l.mode = Mode::I16;
            else if (bits == 16 && l.sample_format == SAMPLEFORMAT_INT) {
                // "I;16" is unsigned, so negative values need the wider mode.
                l.mode = Mode::I32;
                l.signed_grey = true;
            }
            else if (bits == 32 && l.sample_format == SAMPLEFORMAT_IEEEFP) l.mode = Mode::F32;
            else if (bits == 32 && l.sample_format == SAMPLEFORMAT_INT) l.mode = Mode::I32;
            // Other depths keep their precision where 8 bits would lose it.
            else if (integer) l.mode = bits < 8 ? Mode::L : Mode::I16;
            break;
        case PHOTOMETRIC_PALETTE:
            // Indices are kept as they are, never rescaled, so only depths that fit a byte and
            // unpack evenly are taken.
            if (samples == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) l.mode = Mode::P;
            break;
        case PHOTOMETRIC_RGB:
            if (colour != 3) break;
            if (integer) l.mode = l.has_alpha ? Mode::RGBA : Mode::RGB;
            else if (bits == 32 && l.sample_format == SAMPLEFORMAT_IEEEFP) {
                l.mode = Mode::RGB;
                l.float_colour = true;
            }
            break;
        case PHOTOMETRIC_SEPARATED:
            // Other ink sets may also have four inks, but these would not be cyan, magenta, yellow
            // and black.
            if (!integer || colour != 4 || t.ink_set != INKSET_CMYK) break;
            // No mode holds ink and alpha together; an extra sample that is not alpha is left out.
            l.cmyk_alpha = l.has_alpha;
            l.mode = l.has_alpha ? Mode::RGBA : Mode::CMYK;
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            if (colour != 3 || (bits != 8 && bits != 16) || l.sample_format != SAMPLEFORMAT_UINT) break;
            l.mode = l.has_alpha ? Mode::RGBA : Mode::RGB;
            l.lab = true;
            break;
        default: break;
    }
    // Samples of another depth than the mode's are read one at a time and rescaled.
    l.rescaled = l.mode && integer && !l.lab && !l.cmyk_alpha && l.mode != Mode::P && l.mode != Mode::One &&
                 bits != 8 * traits(*l.mode).bytes_per_pixel / traits(*l.mode).bands &&
                 !((bits == 2 || bits == 4) && l.mode == Mode::L);
    return l;
}

Layout layout_of(TIFF* tif) {
    const DirectoryTags tags = read_tags(tif);
    const Layout l = choose_layout(tags);
    // The two differ in this way only when choose_layout relabelled JPEG data. Without the setting
    // libtiff would hand over YCbCr samples, and its row sizes could disagree with the layout's.
    if (tags.photometric == PHOTOMETRIC_YCBCR && l.photometric == PHOTOMETRIC_RGB)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return l;
}

}  // namespace imaging::tiff
