// Reading TIFF through libtiff, from memory. Every directory is a frame.
// Layouts that map onto a mode (tiff_layout.h) are read sample by sample:
// integer samples of any depth from 1 to 32 bits are rescaled by rounding
// (grey deeper than 8 bits into "I;16", colour into 8 bits), signed 16-bit
// grey becomes "I", CMYK with alpha "RGBA" by the CMYK rule, CIELab becomes
// sRGB. Subsampled 8-bit YCbCr is converted block by block on every core
// (tiff_ycbcr.h). Odd ones (old-style JPEG, 16-bit palettes, ...) go
// through libtiff's RGBA reader as "RGBA".
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/jpeg/jpeg_quality.h"
#include "imaging/codecs/orientation.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/codecs/tiff/lab_to_srgb.h"
#include "imaging/codecs/tiff/tiff_exif.h"
#include "imaging/codecs/tiff/tiff_internal.h"
#include "imaging/codecs/tiff/tiff_layout.h"
#include "imaging/codecs/tiff/tiff_stream.h"
#include "imaging/codecs/tiff/tiff_ycbcr.h"
#include "imaging/error.h"
#include "imaging/ops/sample_scaling.h"
#include "imaging/parallel.h"
#include "imaging/parallel_rows.h"
#include "imaging/progress.h"

namespace imaging::tiff {

namespace {

std::string compression_name(std::uint16_t scheme) {
    switch (scheme) {
        case COMPRESSION_NONE: return "none";
        case COMPRESSION_CCITTRLE: return "ccitt_rle";
        case COMPRESSION_CCITTRLEW: return "ccitt_rlew";
        case COMPRESSION_CCITTFAX3: return "ccitt_g3";
        case COMPRESSION_CCITTFAX4: return "ccitt_g4";
        case COMPRESSION_LZW: return "lzw";
        case COMPRESSION_OJPEG: return "old_jpeg";
        case COMPRESSION_JPEG: return "jpeg";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return "deflate";
        case COMPRESSION_PACKBITS: return "packbits";
        case COMPRESSION_THUNDERSCAN: return "thunderscan";
        case COMPRESSION_NEXT: return "next";
        case COMPRESSION_PIXARLOG: return "pixarlog";
        case COMPRESSION_SGILOG:
        case COMPRESSION_SGILOG24: return "sgilog";
        case COMPRESSION_JBIG: return "jbig";
        case COMPRESSION_LZMA: return "lzma";
        case COMPRESSION_ZSTD: return "zstd";
        case COMPRESSION_WEBP: return "webp";
        case COMPRESSION_JP2000: return "jpeg2000";
        case COMPRESSION_LERC: return "lerc";
        default: return "unknown (" + std::to_string(scheme) + ")";
    }
}

// libtiff hands resolutions over as floats: 118.11 comes as 118.11000061...
// The shortest text of the float gives back the decimal that was written.
double written_decimal(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double decimal = value;
    std::from_chars(text, end, decimal);
    return decimal;
}

// Per centimetre to per inch, to four decimals as the other formats' metric densities.
double per_inch(double per_centimetre) { return std::nearbyint(per_centimetre * 2.54 * 1e4) / 1e4; }

std::optional<NumberPair> dpi_of(TIFF* tif) {
    float x = 0, y = 0;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) return std::nullopt;
    if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    std::uint16_t unit = RESUNIT_INCH;  // the TIFF default when the tag is absent
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) return NumberPair{per_inch(written_decimal(x)), per_inch(written_decimal(y))};
    if (unit == RESUNIT_INCH) return NumberPair{written_decimal(x), written_decimal(y)};
    return std::nullopt;
}

// Decoded but not yet converted samples: one buffer of `height` rows per plane,
// either its own or, when the file's rows are already the image's, the image's.
struct RawPlanes {
    std::size_t stride = 0;  // bytes per row of one plane
    int planes = 1;
    // Left uninitialised: every byte is read from a strip or tile before use,
    // and a file that claims a huge image fails at its first missing strip
    // without the whole buffer ever being touched.
    std::unique_ptr<std::uint8_t[]> own;
    std::uint8_t* base = nullptr;
    const std::uint8_t* row(int plane, std::uint32_t y, std::uint32_t height) const {
        return base + (std::size_t(plane) * height + y) * stride;
    }
    std::uint8_t* row(int plane, std::uint32_t y, std::uint32_t height) {
        return base + (std::size_t(plane) * height + y) * stride;
    }
};

// The bytes of a row of one plane in the file.
std::size_t file_row_bytes(const Layout& l) {
    const std::uint64_t bits_per_row = std::uint64_t(l.width) * l.bits * (l.separate_planes ? 1 : l.samples);
    return std::size_t((bits_per_row + 7) / 8);
}

// Interleaved whole-byte samples, one per band of `mode`, in rows as long as
// the image's: strips and tiles can be decoded straight into an image whose
// rows lie end to end, which read_samples makes for them.
bool samples_are_pixels(const Layout& l, Mode mode) {
    return !l.separate_planes && l.bits >= 8 && !l.float_colour && !l.rescaled && !l.lab &&
           traits(mode).bands == l.samples &&
           file_row_bytes(l) == std::size_t(l.width) * std::size_t(traits(mode).bytes_per_pixel);
}

bool decodes_in_place(const Layout& l, const RasterImage& image) {
    return samples_are_pixels(l, image.mode()) && image.stride() == image.row_bytes();
}

RawPlanes allocate_planes(TIFF* tif, const Layout& l, const ErrorLog& log, RasterImage& image) {
    RawPlanes raw;
    raw.planes = l.separate_planes ? l.samples : 1;
    raw.stride = file_row_bytes(l);
    if (TIFFScanlineSize64(tif) != raw.stride) fail(log, "the row size does not match the image layout");
    if (decodes_in_place(l, image)) {
        raw.base = image.mutable_row(0);
        return raw;
    }
    // The samples are held beside the image they become.
    const std::uint64_t total = std::uint64_t(raw.stride) * l.height * raw.planes;
    const std::uint64_t image_bytes = std::uint64_t(image.stride()) * std::uint64_t(image.height());
    if (total > limits_of(tif).max_bytes - std::min(image_bytes, limits_of(tif).max_bytes))
        throw Error("TIFF: the image's samples are larger than the memory limit");
    raw.own = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(total));
    raw.base = raw.own.get();
    return raw;
}

void read_strips(TIFF* tif, const Layout& l, RawPlanes& raw, const ErrorLog& log) {
    std::uint32_t rows_per_strip = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, l.height);
    const std::uint32_t strips_per_plane = (l.height + rows_per_strip - 1) / rows_per_strip;
    if (TIFFNumberOfStrips(tif) < strips_per_plane * std::uint32_t(raw.planes))
        fail(log, "the file has fewer strips than its image needs");
    for (int plane = 0; plane < raw.planes; ++plane)
        for (std::uint32_t s = 0; s < strips_per_plane; ++s) {
            const std::uint32_t first_row = s * rows_per_strip;
            const std::uint32_t rows = std::min(rows_per_strip, l.height - first_row);
            const tmsize_t wanted = tmsize_t(rows * raw.stride);
            std::uint8_t* target = raw.row(plane, first_row, l.height);
            if (TIFFReadEncodedStrip(tif, plane * strips_per_plane + s, target, wanted) != wanted)
                fail(log, "cannot read strip " + std::to_string(plane * strips_per_plane + s) +
                              ": the file is damaged or truncated");
            report_rows(RowStage::Decoding, int(rows), int(l.height) * raw.planes);
        }
}

void read_tiles(TIFF* tif, const Layout& l, RawPlanes& raw, const ErrorLog& log) {
    std::uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    const int samples_in_plane = l.separate_planes ? 1 : l.samples;
    const std::uint64_t tile_row_bits = std::uint64_t(tile_width) * l.bits * samples_in_plane;
    if (tile_width == 0 || tile_height == 0 || tile_row_bits % 8 != 0) fail(log, "the tile size is not usable");
    const std::uint64_t tile_bytes = TIFFTileSize64(tif);
    const std::size_t tile_row_bytes = std::size_t(tile_row_bits / 8);
    if (tile_bytes == 0 || tile_bytes > limits_of(tif).max_bytes || tile_bytes < tile_row_bytes * tile_height)
        fail(log, "the tile size is not usable");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_bytes));
    for (int plane = 0; plane < raw.planes; ++plane)
        for (std::uint32_t ty = 0; ty < l.height; ty += tile_height)
            for (std::uint32_t tx = 0; tx < l.width; tx += tile_width) {
                const std::uint32_t index = TIFFComputeTile(tif, tx, ty, 0, std::uint16_t(plane));
                if (TIFFReadEncodedTile(tif, index, tile.data(), tmsize_t(tile.size())) < 0)
                    fail(log, "cannot read tile " + std::to_string(index) + ": the file is damaged or truncated");
                const std::size_t offset = std::size_t(std::uint64_t(tx) * l.bits * samples_in_plane / 8);
                const std::size_t length = std::min(tile_row_bytes, raw.stride - offset);
                const std::uint32_t rows = std::min(tile_height, l.height - ty);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    std::uint8_t* target = raw.row(plane, ty + r, l.height) + offset;
                    std::memcpy(target, tile.data() + r * tile_row_bytes, length);
                }
            }
}

std::vector<std::uint8_t> palette_of(TIFF* tif, int bits, const ErrorLog& log) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) fail(log, "the palette image has no colour map");
    const int entries = 1 << bits;
    // Some writers store 8-bit values in the 16-bit colour map; the others'
    // high byte is the colour, as libtiff reads it (v << 8 and v * 257 alike).
    const bool eight_bit = std::all_of(red, red + entries, [](std::uint16_t v) { return v < 256; }) &&
                           std::all_of(green, green + entries, [](std::uint16_t v) { return v < 256; }) &&
                           std::all_of(blue, blue + entries, [](std::uint16_t v) { return v < 256; });
    std::vector<std::uint8_t> palette;
    palette.reserve(std::size_t(entries) * 3);
    for (int i = 0; i < entries; ++i)
        for (const std::uint16_t* channel : {red, green, blue})
            palette.push_back(std::uint8_t(eight_bit ? channel[i] : channel[i] >> 8));
    return palette;
}

// Associated alpha stores colour already multiplied by alpha.
void unpremultiply_image(RasterImage& image) {
    const int bands = image.bands();
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* p = image.mutable_row(y);
        for (int x = 0; x < image.width(); ++x, p += bands)
            for (int c = 0; c < bands - 1; ++c) p[c] = std::uint8_t(unpremultiply(p[c], p[bands - 1]));
    }
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::nearbyint(std::clamp(v, 0.0f, 255.0f))); }

void ycbcr_to_rgb(std::uint8_t* row, std::uint32_t width, const Layout& l) {
    const auto& ref = l.reference;
    const float red = l.luma[0], green = l.luma[1], blue = l.luma[2];
    for (std::uint32_t x = 0; x < width; ++x, row += 3) {
        const float y = (row[0] - ref[0]) * 255.0f / (ref[1] - ref[0]);
        const float cb = (row[1] - ref[2]) * 127.0f / (ref[3] - ref[2]);
        const float cr = (row[2] - ref[4]) * 127.0f / (ref[5] - ref[4]);
        const float r = cr * (2 - 2 * red) + y;
        const float b = cb * (2 - 2 * blue) + y;
        const float g = (y - blue * b - red * r) / green;
        row[0] = to_byte(r);
        row[1] = to_byte(g);
        row[2] = to_byte(b);
    }
}

// The sample `band` of pixel x, in contiguous or planar storage.
const std::uint8_t* sample_at(const RawPlanes& raw, const Layout& l, std::uint32_t y, std::uint32_t x, int band) {
    const int bytes = l.bits / 8;
    if (l.separate_planes) return raw.row(band, y, l.height) + std::size_t(x) * bytes;
    return raw.row(0, y, l.height) + (std::size_t(x) * l.samples + band) * bytes;
}

// Integer sample `band` of pixel x at any depth from 1 to 32 bits. Whole
// 16-, 24- and 32-bit samples come from libtiff in the machine's byte order;
// other depths are packed from the most significant bit.
std::uint32_t sample_value(const RawPlanes& raw, const Layout& l, std::uint32_t y, std::uint32_t x, int band) {
    const std::uint8_t* row = raw.row(l.separate_planes ? band : 0, y, l.height);
    const std::uint64_t index = l.separate_planes ? x : std::uint64_t(x) * l.samples + std::uint64_t(band);
    if (l.bits % 8 == 0) {
        const std::uint8_t* p = row + index * std::uint64_t(l.bits / 8);
        std::uint32_t v = 0;
        if (l.bits == 8) return *p;
        if (std::endian::native == std::endian::little)
            for (int i = l.bits / 8 - 1; i >= 0; --i) v = v << 8 | p[i];
        else
            for (int i = 0; i < l.bits / 8; ++i) v = v << 8 | p[i];
        return v;
    }
    const std::uint64_t first_bit = index * std::uint64_t(l.bits);
    std::uint64_t v = 0;
    for (std::uint64_t bit = first_bit; bit < first_bit + std::uint64_t(l.bits); ++bit)
        v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
    return std::uint32_t(v);
}

// One row of samples whose depth is not the mode's: white-is-zero grey
// inverted, associated alpha divided out at the file's own precision, then
// every sample rescaled to the mode's depth.
void convert_rescaled_row(const RawPlanes& raw, const Layout& l, std::uint32_t y, RasterImage& image) {
    const int bands = image.bands();
    const bool wide = image.mode() == Mode::I16;
    // The common case, 16-bit colour as written by scanners and raw converters, without the general reader.
    if (l.bits == 16 && !wide && !l.separate_planes && !l.associated_alpha && l.photometric != PHOTOMETRIC_MINISWHITE) {
        const std::uint8_t* in = raw.row(0, y, l.height);
        std::uint8_t* out = image.mutable_row(int(y));
        for (std::uint32_t x = 0; x < l.width; ++x)
            for (int c = 0; c < bands; ++c) {
                std::uint16_t v;
                std::memcpy(&v, in + (std::size_t(x) * l.samples + std::size_t(c)) * 2, 2);
                out[std::size_t(x) * bands + c] = to_8bit(v, 16);
            }
        return;
    }
    const int alpha_band = l.has_alpha ? bands - 1 : -1;
    const auto max = std::uint32_t(max_sample(l.bits));
    std::uint8_t* out = image.mutable_row(int(y));
    std::array<std::uint32_t, 4> v{};
    for (std::uint32_t x = 0; x < l.width; ++x) {
        for (int c = 0; c < bands; ++c) v[c] = sample_value(raw, l, y, x, c);
        if (l.photometric == PHOTOMETRIC_MINISWHITE) v[0] = max - v[0];
        if (l.associated_alpha)
            for (int c = 0; c < alpha_band; ++c) v[c] = unpremultiply(v[c], v[alpha_band], max);
        for (int c = 0; c < bands; ++c) {
            if (wide) {
                const auto sample = std::uint16_t(rescale(v[c], l.bits, 16));
                std::memcpy(out + (std::size_t(x) * bands + c) * 2, &sample, 2);
            } else {
                out[std::size_t(x) * bands + c] = to_8bit(v[c], l.bits);
            }
        }
    }
}

// One row of CMYK and alpha at any depth: associated alpha divided out at the
// file's own precision, the inks narrowed to 8 bits and shown by the CMYK rule.
void convert_cmyk_alpha_row(const RawPlanes& raw, const Layout& l, std::uint32_t y, RasterImage& image) {
    constexpr int kAlphaBand = 4;
    const auto max = std::uint32_t(max_sample(l.bits));
    std::uint8_t* out = image.mutable_row(int(y));
    std::array<std::uint8_t, 4> ink{};
    for (std::uint32_t x = 0; x < l.width; ++x, out += 4) {
        const std::uint32_t alpha = sample_value(raw, l, y, x, kAlphaBand);
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t v = sample_value(raw, l, y, x, c);
            ink[std::size_t(c)] = to_8bit(l.associated_alpha ? unpremultiply(v, alpha, max) : v, l.bits);
        }
        for (int c = 0; c < 3; ++c) out[c] = cmyk_channel(ink[std::size_t(c)], ink[3]);
        out[3] = to_8bit(alpha, l.bits);
    }
}

// One row of CIE L*a*b*: L* from 0 to 100 over the sample's range, a* and b*
// signed (CIELab) or offset by half the range (ICCLab), as the TIFF kinds store them.
void convert_lab_row(const RawPlanes& raw, const Layout& l, std::uint32_t y, const LabToSrgb& to_srgb,
                     std::vector<double>& lab, std::vector<std::uint8_t>& rgb, RasterImage& image) {
    const double max = double(max_sample(l.bits));
    const double step = l.bits == 8 ? 1.0 : 1.0 / 256.0;  // a* and b* per unit of the sample
    const std::uint32_t half = 1u << (l.bits - 1);
    const bool signed_ab = l.photometric == PHOTOMETRIC_CIELAB;
    auto chroma = [&](std::uint32_t v) {
        const double centred = signed_ab ? double(v >= half ? std::int64_t(v) - 2 * std::int64_t(half) : v)
                                         : double(v) - double(half);
        return centred * step;
    };
    for (std::uint32_t x = 0; x < l.width; ++x) {
        lab[3 * x] = sample_value(raw, l, y, x, 0) * 100.0 / max;
        lab[3 * x + 1] = chroma(sample_value(raw, l, y, x, 1));
        lab[3 * x + 2] = chroma(sample_value(raw, l, y, x, 2));
    }
    to_srgb.convert(lab.data(), rgb.data(), l.width);
    std::uint8_t* out = image.mutable_row(int(y));
    const int bands = image.bands();
    for (std::uint32_t x = 0; x < l.width; ++x) {
        std::memcpy(out + std::size_t(x) * bands, &rgb[3 * x], 3);
        if (bands == 4) out[4 * x + 3] = to_8bit(sample_value(raw, l, y, x, 3), l.bits);
    }
}

void convert_lab(TIFF* tif, const RawPlanes& raw, const Layout& l, RasterImage& image) {
    WhitePoint white;
    float* chromaticity = nullptr;
    if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &chromaticity) && chromaticity && chromaticity[0] > 0 &&
        chromaticity[1] > 0 && chromaticity[0] + chromaticity[1] < 1)
        white = {chromaticity[0], chromaticity[1]};
    const LabToSrgb to_srgb(white);
    std::vector<double> lab(std::size_t(l.width) * 3);
    std::vector<std::uint8_t> rgb(std::size_t(l.width) * 3);
    for (std::uint32_t y = 0; y < l.height; ++y) convert_lab_row(raw, l, y, to_srgb, lab, rgb, image);
    if (l.associated_alpha) unpremultiply_image(image);
}

void convert_samples(TIFF* tif, const RawPlanes& raw, const Layout& l, RasterImage& image) {
    if (l.lab) return convert_lab(tif, raw, l, image);
    if (l.rescaled || l.cmyk_alpha) {
        for (std::uint32_t y = 0; y < l.height; ++y)
            l.cmyk_alpha ? convert_cmyk_alpha_row(raw, l, y, image) : convert_rescaled_row(raw, l, y, image);
        return;
    }
    const int bands = image.bands();
    const bool white_is_zero = l.photometric == PHOTOMETRIC_MINISWHITE;
    for (std::uint32_t y = 0; y < l.height; ++y) {
        std::uint8_t* out = image.mutable_row(int(y));
        const std::uint8_t* in = raw.row(0, y, l.height);
        if (l.bits < 8) {  // "1", 2- or 4-bit grey, or a packed palette
            const unsigned mask = (1u << l.bits) - 1;
            for (std::uint32_t x = 0; x < l.width; ++x) {
                const std::size_t bit = std::size_t(x) * l.bits;
                const unsigned value = (in[bit / 8] >> (8 - l.bits - bit % 8)) & mask;
                if (l.mode == Mode::One) out[x] = std::uint8_t(value != white_is_zero ? 255 : 0);
                else if (l.mode == Mode::L) out[x] = std::uint8_t(value * 255 / mask);  // inverted below if white is zero
                else out[x] = std::uint8_t(value);
            }
        } else if (l.float_colour) {
            for (std::uint32_t x = 0; x < l.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    float v;
                    std::memcpy(&v, sample_at(raw, l, y, x, c), sizeof v);
                    out[x * 3 + c] = std::uint8_t(std::nearbyint(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f));
                }
        } else if (l.signed_grey) {
            for (std::uint32_t x = 0; x < l.width; ++x) {
                std::int16_t stored;
                std::memcpy(&stored, in + 2 * std::size_t(x), 2);
                const std::int32_t widened = stored;
                std::memcpy(out + 4 * std::size_t(x), &widened, 4);
            }
        } else if (!l.separate_planes && bands == l.samples) {
            if (in != out) std::memcpy(out, in, image.row_bytes());
        } else {  // 8-bit: planar, or extra samples beyond the mode's bands
            for (std::uint32_t x = 0; x < l.width; ++x)
                for (int c = 0; c < bands; ++c) out[x * bands + c] = *sample_at(raw, l, y, x, c);
        }
        if (l.ycbcr) ycbcr_to_rgb(out, l.width, l);
        if (white_is_zero && l.mode == Mode::L)
            for (std::uint32_t x = 0; x < l.width; ++x) out[x] = std::uint8_t(255 - out[x]);
        if (white_is_zero && l.mode == Mode::I16)
            for (std::uint32_t x = 0; x < l.width; ++x) {
                std::uint16_t v;
                std::memcpy(&v, out + 2 * x, 2);
                v = std::uint16_t(65535 - v);
                std::memcpy(out + 2 * x, &v, 2);
            }
    }
}

RasterImage read_samples(TIFF* tif, const Layout& l, const ErrorLog& log) {
    // The samples then need no second buffer beside the picture.
    RasterImage image(*l.mode, int(l.width), int(l.height), RasterImage::Fill::Uninitialized,
                      samples_are_pixels(l, *l.mode) ? RasterImage::Rows::Packed : RasterImage::Rows::Aligned);
    RawPlanes raw = allocate_planes(tif, l, log, image);
    if (TIFFIsTiled(tif)) read_tiles(tif, l, raw, log);
    else read_strips(tif, l, raw, log);
    convert_samples(tif, raw, l, image);
    if (l.mode == Mode::P) image.set_palette(palette_of(tif, l.bits, log));
    if (l.associated_alpha && !l.rescaled && !l.lab && !l.cmyk_alpha) unpremultiply_image(image);
    return image;
}

// Subsampled YCbCr: every strip or tile is decoded and converted straight into
// the picture's rows, bands of them on every core. libtiff handles are not
// shared between threads, so each band but the calling thread's reads through
// a handle of its own over the same bytes, opened at this directory.
RasterImage read_ycbcr_blocks(TIFF* tif, const Layout& l, std::span<const std::uint8_t> file, const ErrorLog& log) {
    const tiff_ycbcr::BlockConverter converter(l.chroma_h, l.chroma_v, l.luma, l.reference);
    const bool tiled = TIFFIsTiled(tif);
    std::uint32_t chunk_width = l.width, chunk_height = l.height;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunk_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunk_height);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunk_height);
        chunk_height = std::clamp<std::uint32_t>(chunk_height, 1, l.height);
    }
    const auto blocks_in = [](std::uint32_t pixels, int factor) { return (pixels + std::uint32_t(factor) - 1) / std::uint32_t(factor); };
    const std::uint64_t across = (std::uint64_t(l.width) + chunk_width - 1) / chunk_width;
    const std::uint64_t chunks = across * ((std::uint64_t(l.height) + chunk_height - 1) / chunk_height);
    const std::string kind = tiled ? "tile" : "strip";
    if ((tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif)) < chunks || chunks > INT_MAX)
        fail(log, "the file has fewer " + kind + "s than its image needs");
    const std::size_t blocks = blocks_in(chunk_width, l.chroma_h);
    const std::size_t block_row_bytes = converter.block_row_bytes(blocks);
    const std::uint64_t chunk_bytes = std::uint64_t(block_row_bytes) * blocks_in(chunk_height, l.chroma_v);
    if (chunk_bytes != std::uint64_t(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)))
        fail(log, "the " + kind + " size does not match the image layout");
    // The picture, and one strip or tile of samples per core beside it.
    RasterImage image(Mode::RGB, int(l.width), int(l.height), RasterImage::Fill::Uninitialized);
    const std::uint64_t image_bytes = std::uint64_t(image.stride()) * l.height;
    const std::uint64_t buffers = chunk_bytes * std::uint64_t(thread_limit());
    const Limits& limits = limits_of(tif);
    if (buffers > limits.max_bytes - std::min(image_bytes, limits.max_bytes))
        throw Error("TIFF: decoding the image needs more memory than the " +
                    std::to_string(limits.max_bytes >> 20) + " MiB limit");
    const tiff_ycbcr::RgbTarget target{image.mutable_row(0), image.stride(), l.width, l.height};
    const toff_t directory = TIFFCurrentDirOffset(tif);
    const std::size_t chunk_pixels_bytes = std::size_t(chunk_width) * chunk_height * 3;
    parallel_rows(int(chunks), chunk_pixels_bytes, [&](int first, int last) {
        MemoryStream stream{.input = file, .limits = limits};
        ErrorLog own_log;
        TiffHandle own;
        if (first != 0) {
            own = open_stream(stream, own_log, "rm");
            if (!own || !TIFFSetSubDirectory(own.get(), directory)) fail(own_log, "cannot read the directory again");
        }
        TIFF* reader = own ? own.get() : tif;
        const ErrorLog& reader_log = own ? own_log : log;
        const auto samples = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(chunk_bytes));
        // A file of one strip or few: each one's conversion is spread over the cores instead.
        const bool alone = first == 0 && last == int(chunks);
        for (int i = first; i < last; ++i) {
            const auto x0 = std::uint32_t(std::uint64_t(i) % across * chunk_width);
            const auto y0 = std::uint32_t(std::uint64_t(i) / across * chunk_height);
            // A strip at the bottom holds the blocks of its own rows only.
            const std::uint32_t block_rows = blocks_in(tiled ? chunk_height : std::min(chunk_height, l.height - y0), l.chroma_v);
            const auto wanted = tmsize_t(std::uint64_t(block_row_bytes) * block_rows);
            const tmsize_t read = tiled ? TIFFReadEncodedTile(reader, std::uint32_t(i), samples.get(), wanted)
                                        : TIFFReadEncodedStrip(reader, std::uint32_t(i), samples.get(), wanted);
            if (read != wanted)
                fail(reader_log, "cannot read " + kind + " " + std::to_string(i) + ": the file is damaged or truncated");
            if (!alone) {
                converter.convert(samples.get(), blocks, block_rows, target, x0, y0);
                continue;
            }
            parallel_rows(int(block_rows), block_row_bytes, [&](int first_row, int last_row) {
                converter.convert(samples.get() + std::size_t(first_row) * block_row_bytes, blocks,
                                  std::uint32_t(last_row - first_row), target, x0,
                                  y0 + std::uint32_t(first_row * l.chroma_v));
            });
        }
    });
    return image;
}

// libtiff's RGBA reader, asked for the file's own orientation so that rows come
// as stored; the orientation is applied afterwards like for every other layout.
// Its raster is the image's own packed rows: on a little-endian machine each
// 32-bit pixel it writes is the bytes R, G, B, A in that order.
void check_rgba_readable(TIFF* tif) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) throw Error(std::string("TIFF: cannot read this layout: ") + message);
}

RasterImage read_rgba(TIFF* tif, const Layout& l, std::uint16_t orientation, const ErrorLog& log) {
    check_rgba_readable(tif);
    // The reader decodes one strip or tile at a time into a buffer of its own.
    const std::uint64_t image_bytes = std::uint64_t(l.width) * l.height * 4;
    const std::uint64_t block = std::uint64_t(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    const Limits& limits = limits_of(tif);
    if (block > limits.max_bytes - std::min(image_bytes, limits.max_bytes))
        throw Error("TIFF: decoding the image needs more memory than the " +
                    std::to_string(limits.max_bytes >> 20) + " MiB limit");
    RasterImage image(Mode::RGBA, int(l.width), int(l.height), RasterImage::Fill::Uninitialized,
                      RasterImage::Rows::Packed);
    auto* raster = reinterpret_cast<std::uint32_t*>(image.mutable_row(0));
    if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, raster, orientation, 1))
        fail(log, "cannot decode the image: the file is damaged or truncated");
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0, n = std::size_t(l.width) * l.height; i < n; ++i) {
            const std::uint32_t abgr = raster[i];
            const std::uint8_t rgba[4] = {std::uint8_t(TIFFGetR(abgr)), std::uint8_t(TIFFGetG(abgr)),
                                          std::uint8_t(TIFFGetB(abgr)), std::uint8_t(TIFFGetA(abgr))};
            std::memcpy(&raster[i], rgba, 4);
        }
    }
    // The RGBA reader hands out premultiplied colour, whatever the file stored.
    if (l.has_alpha) unpremultiply_image(image);
    return image;
}

// The quality of a JPEG-compressed directory: from its shared tables, else
// from the first strip or tile, which then carries its own.
std::optional<int> jpeg_quality_of(TIFF* tif) {
    std::uint32_t size = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &size, &tables) && tables && size > 0)
        if (const auto quality = jpeg_stream_quality({static_cast<const std::uint8_t*>(tables), size}))
            return quality;
    const bool tiled = TIFFIsTiled(tif);
    const std::uint64_t stored = TIFFGetStrileByteCount(tif, 0);
    if (stored == 0 || stored > (std::uint64_t{1} << 26)) return std::nullopt;
    std::vector<std::uint8_t> first(std::size_t(stored), 0);
    const tmsize_t read = tiled ? TIFFReadRawTile(tif, 0, first.data(), tmsize_t(stored))
                                : TIFFReadRawStrip(tif, 0, first.data(), tmsize_t(stored));
    if (read <= 0) return std::nullopt;
    return jpeg_stream_quality(std::span(first).first(std::size_t(read)));
}

// The directory's orientation tag, top-left when absent or out of range.
std::uint16_t orientation_of(TIFF* tif) {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
    return orientation;
}

// What decode_directory checks before reading samples; gives the directory's compression.
std::uint16_t check_directory(TIFF* tif, const Layout& l) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // libjpeg-turbo as packaged here is built for 8-bit samples only.
    if (compression == COMPRESSION_JPEG && l.bits != 8)
        throw Error("TIFF: cannot decode JPEG-compressed samples of " + std::to_string(l.bits) +
                    " bits: the JPEG library decodes 8-bit samples only");
    checked_image_bytes(l.width, l.height, 4, "TIFF image", limits_of(tif));
    return compression;
}

InfoMap directory_info(TIFF* tif, std::span<const std::uint8_t> file, std::uint16_t compression) {
    InfoMap info;
    info["compression"] = compression_name(compression);
    if (compression == COMPRESSION_JPEG)
        if (const auto quality = jpeg_quality_of(tif)) info["quality"] = std::int64_t{*quality};
    if (const auto dpi = dpi_of(tif)) info["dpi"] = *dpi;
    std::uint32_t icc_size = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0) {
        const auto* begin = static_cast<const std::uint8_t*>(icc);
        info["icc_profile"] = Bytes(begin, begin + icc_size);
    }
    if (auto exif = tiff_exif::blob_of_directory(file, TIFFCurrentDirOffset(tif))) info["exif"] = std::move(*exif);
    std::uint32_t xmp_size = 0;
    void* xmp = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmp_size, &xmp) && xmp && xmp_size > 0) {
        const auto* begin = static_cast<const std::uint8_t*>(xmp);
        info["xmp"] = Bytes(begin, begin + xmp_size);
    }
    return info;
}

RasterImage decode_directory(TIFF* tif, std::span<const std::uint8_t> file, const ErrorLog& log) {
    const Layout l = layout_of(tif);
    const std::uint16_t compression = check_directory(tif, l);
    const std::uint16_t orientation = orientation_of(tif);

    RasterImage image = l.chroma_h * l.chroma_v > 1 ? read_ycbcr_blocks(tif, l, file, log)
                        : l.mode                     ? read_samples(tif, l, log)
                                                     : read_rgba(tif, l, orientation, log);
    image.info() = directory_info(tif, file, compression);
    return apply_orientation(std::move(image), orientation);
}

// The header of the picture decode_directory gives.
FrameHeader directory_header(TIFF* tif, std::span<const std::uint8_t> file) {
    const Layout l = layout_of(tif);
    const std::uint16_t compression = check_directory(tif, l);
    if (!l.mode && l.chroma_h * l.chroma_v == 1) check_rgba_readable(tif);
    const Mode mode = l.chroma_h * l.chroma_v > 1 ? Mode::RGB : l.mode.value_or(Mode::RGBA);
    FrameHeader stored{mode, {int(l.width), int(l.height)}, directory_info(tif, file, compression)};
    return apply_orientation(std::move(stored), orientation_of(tif));
}

class TiffReader : public FrameReader {
public:
    TiffReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)) {
        stream_.input = *bytes_;
        stream_.file = bytes_.get();
        stream_.limits = limits;
        tif_ = open_stream(stream_, log_, "rm");
        if (!tif_) fail(log_, "cannot read the file's header or first directory");
        frames_ = TIFFNumberOfDirectories(tif_.get());
    }

    RasterImage read_frame(int n) override {
        go_to(n);
        return decode_directory(tif_.get(), *bytes_, log_);
    }

    FrameHeader read_header(int n) override {
        go_to(n);
        return directory_header(tif_.get(), *bytes_);
    }

    int frame_count() override { return int(frames_); }

    // Directory after directory, without seeking each from the first.
    void visit_frame_infos(const std::function<void(const InfoMap&)>& visit) override {
        for (unsigned n = 0; n < frames_; ++n) {
            if (n == 0) go_to(0);
            else if (!TIFFReadDirectory(tif_.get())) fail(log_, "cannot read directory " + std::to_string(n));
            visit(directory_header(tif_.get(), *bytes_).info);
        }
    }

    std::optional<FrameSize> frame_size(int n) override {
        go_to(n);
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif_.get(), TIFFTAG_IMAGELENGTH, &height);
        const auto side = [](std::uint32_t v) { return int(std::min<std::uint32_t>(v, INT32_MAX)); };
        return oriented_size({side(width), side(height)}, orientation_of(tif_.get()));
    }

private:
    void go_to(int n) {
        if (n < 0 || unsigned(n) >= frames_)
            throw EndOfFrames("TIFF: there is no frame " + std::to_string(n) + "; the file holds " +
                              std::to_string(frames_) + (frames_ == 1 ? " frame" : " frames"));
        log_.last_error.clear();
        if (!TIFFSetDirectory(tif_.get(), tdir_t(n))) fail(log_, "cannot read directory " + std::to_string(n));
    }

    FileBytes bytes_;
    MemoryStream stream_;
    ErrorLog log_;
    TiffHandle tif_;
    unsigned frames_ = 0;
};

}  // namespace

std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits) {
    return std::make_unique<TiffReader>(std::move(bytes), limits);
}

}  // namespace imaging::tiff
