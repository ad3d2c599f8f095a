// TIFF through libtiff, over memory in both directions. Every directory is a
// frame. Layouts that map onto a mode are read sample by sample: integer
// samples of any depth from 1 to 32 bits are rescaled by rounding (grey
// deeper than 8 bits into "I;16", colour into 8 bits), signed 16-bit grey
// becomes "I", CMYK with alpha "RGBA" by the CMYK rule, CIELab becomes sRGB.
// Subsampled 8-bit YCbCr is converted block by block on every core
// (tiff_ycbcr.h). Odd ones (old-style JPEG, 16-bit palettes, ...) go
// through libtiff's RGBA reader as "RGBA".
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/jpeg/jpeg_quality.h"
#include "imaging/codecs/orientation.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/codecs/tiff/lab_to_srgb.h"
#include "imaging/codecs/tiff/tiff_exif.h"
#include "imaging/codecs/tiff/tiff_ycbcr.h"
#include "imaging/error.h"
#include "imaging/ops/parallel_rows.h"
#include "imaging/ops/sample_scaling.h"
#include "imaging/parallel.h"
#include "imaging/progress.h"

namespace imaging {

namespace {

// libtiff reports through handlers; each open file keeps its own last message,
// so a failure names its cause and parallel decodes do not mix their messages.
struct ErrorLog {
    std::string last_error;
};

int record_error(TIFF*, void* user_data, const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<ErrorLog*>(user_data)->last_error = text;
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// What libtiff reads (a file in memory) or writes (into a sink).
struct MemoryStream {
    std::span<const std::uint8_t> input;
    ByteSink* output = nullptr;
    std::uint64_t position = 0;
    const FileContents* file = nullptr;  // of `input`, told which bytes were read

    std::uint64_t size() const { return output ? output->size() : input.size(); }
};

MemoryStream& stream_of(thandle_t handle) { return *static_cast<MemoryStream*>(handle); }

// Writing reads nothing back.
tmsize_t stream_read(thandle_t handle, void* buffer, tmsize_t count) {
    MemoryStream& s = stream_of(handle);
    if (s.output || count <= 0 || s.position >= s.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count), s.size() - s.position);
    std::memcpy(buffer, s.input.data() + s.position, n);
    if (s.file) s.file->done_with(s.position, n);
    s.position += n;
    return tmsize_t(n);
}

tmsize_t stream_write(thandle_t handle, void* buffer, tmsize_t count) {
    MemoryStream& s = stream_of(handle);
    if (!s.output || count < 0) return -1;
    ByteSink& out = *s.output;
    std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), std::size_t(count));
    // A seek past the end leaves a gap of zeros; bytes past the end are appended.
    static constexpr std::uint8_t kZeros[4096] = {};
    while (s.position > out.size())
        out.append(std::span(kZeros, std::size_t(std::min<std::uint64_t>(sizeof kZeros, s.position - out.size()))));
    const std::size_t overwritten = std::size_t(std::min<std::uint64_t>(bytes.size(), out.size() - s.position));
    if (overwritten > 0) out.overwrite(s.position, bytes.first(overwritten));
    out.append(bytes.subspan(overwritten));
    s.position += std::uint64_t(count);
    return count;
}

toff_t stream_seek(thandle_t handle, toff_t offset, int whence) {
    MemoryStream& s = stream_of(handle);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? std::int64_t(s.position)
                                                                         : std::int64_t(s.size());
    const std::int64_t target = base + std::int64_t(offset);
    if (target < 0) return toff_t(-1);
    s.position = std::uint64_t(target);
    return s.position;
}

int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t handle) { return stream_of(handle).size(); }
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle open_stream(MemoryStream& stream, ErrorLog& log, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, record_error, &log);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    // Bounds any single allocation libtiff makes for a tag or a strip.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<std::uint64_t>(limits().max_bytes, INT64_MAX)));
    TIFF* tif = TIFFClientOpenExt("TIFF", mode, &stream, stream_read, stream_write, stream_seek, stream_close,
                                  stream_size, no_map, no_unmap, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

[[noreturn]] void fail(const ErrorLog& log, const std::string& what) {
    throw Error("TIFF: " + what + (log.last_error.empty() ? "" : " (" + log.last_error + ")"));
}

// ---- reading ---------------------------------------------------------------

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

// How one directory's samples become an image.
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

// Unsubsampled YCbCr with its coefficients and reference range; coefficients
// that cannot be right (zero, not summing to 1) give way to ITU-R 601's.
void read_ycbcr_parameters(TIFF* tif, Layout& l) {
    float* luma = nullptr;
    float* reference = nullptr;
    if (TIFFGetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma) && luma && luma[0] > 0 && luma[1] > 0 &&
        luma[2] > 0 && std::abs(luma[0] + luma[1] + luma[2] - 1.0f) < 0.01f)
        std::copy(luma, luma + 3, l.luma.begin());
    if (TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference &&
        reference[1] != reference[0] && reference[3] != reference[2] && reference[5] != reference[4])
        std::copy(reference, reference + 6, l.reference.begin());
}

// Subsampled YCbCr whose blocks line up with its strips or tiles, with the
// parameters libtiff's RGBA reader would use, which the converter shares.
bool read_as_blocks(TIFF* tif, int h, int v, std::uint32_t height, Layout& l) {
    const auto factor = [](int f) { return f == 1 || f == 2 || f == 4; };
    if (!factor(h) || !factor(v) || h * v == 1) return false;
    if (TIFFIsTiled(tif)) {
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
        if (tile_width == 0 || tile_height == 0 || tile_width % h != 0 || tile_height % v != 0) return false;
    } else {
        std::uint32_t rows_per_strip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        if (rows_per_strip == 0 || (rows_per_strip < height && rows_per_strip % v != 0)) return false;
    }
    float* luma = nullptr;
    float* reference = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma) || !luma ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference) || !reference)
        return false;
    // Values libtiff's tables cannot be built from are left to its reader, which refuses them.
    const auto usable = [](float f) { return std::isfinite(f) && std::abs(f) < 1e9f; };
    if (!std::all_of(luma, luma + 3, usable) || luma[1] == 0 || !std::all_of(reference, reference + 6, usable))
        return false;
    std::copy(luma, luma + 3, l.luma.begin());
    std::copy(reference, reference + 6, l.reference.begin());
    l.chroma_h = h;
    l.chroma_v = v;
    return true;
}

Layout layout_of(TIFF* tif) {
    Layout l;
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    std::uint16_t ink_set = INKSET_CMYK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sample_format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &ink_set);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    l.bits = bits;
    l.samples = samples;
    l.separate_planes = planar == PLANARCONFIG_SEPARATE && samples > 1;

    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0) {
        l.has_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
        l.associated_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    const int colour = samples - extra_count;
    const bool uint8 = bits == 8 && l.sample_format == SAMPLEFORMAT_UINT;

    // JPEG-compressed YCbCr: libjpeg converts to RGB, which reads like any RGB file.
    if (l.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && uint8 && colour == 3) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        l.photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t subsampling_x = 2, subsampling_y = 2;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsampling_x, &subsampling_y);
    if (l.photometric == PHOTOMETRIC_YCBCR && uint8 && colour == 3 && subsampling_x == 1 && subsampling_y == 1) {
        l.mode = Mode::RGB;
        l.ycbcr = true;
        read_ycbcr_parameters(tif, l);
    }
    if (l.photometric == PHOTOMETRIC_YCBCR && uint8 && samples == 3 && !l.separate_planes &&
        compression != COMPRESSION_OJPEG && read_as_blocks(tif, subsampling_x, subsampling_y, l.height, l))
        l.mode = Mode::RGB;
    const bool integer = l.sample_format == SAMPLEFORMAT_UINT && bits >= 1 && bits <= 32;
    switch (l.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            if (colour != 1) break;
            if (bits == 1 && extra_count == 0) l.mode = Mode::One;
            else if (uint8) l.mode = l.has_alpha ? Mode::LA : Mode::L;
            else if ((bits == 2 || bits == 4) && extra_count == 0) l.mode = Mode::L;
            else if (integer && l.has_alpha) l.mode = Mode::LA;
            else if (extra_count > 0) break;
            else if (bits == 16 && l.sample_format == SAMPLEFORMAT_UINT) l.mode = Mode::I16;
            else if (bits == 16 && l.sample_format == SAMPLEFORMAT_INT) {
                l.mode = Mode::I32;
                l.signed_grey = true;
            }
            else if (bits == 32 && l.sample_format == SAMPLEFORMAT_IEEEFP) l.mode = Mode::F32;
            else if (bits == 32 && l.sample_format == SAMPLEFORMAT_INT) l.mode = Mode::I32;
            // Other depths keep their precision where 8 bits would lose it.
            else if (integer) l.mode = bits < 8 ? Mode::L : Mode::I16;
            break;
        case PHOTOMETRIC_PALETTE:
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
            if (!integer || colour != 4 || ink_set != INKSET_CMYK) break;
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
    if (total > limits().max_bytes - std::min(image_bytes, limits().max_bytes))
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
    if (tile_bytes == 0 || tile_bytes > limits().max_bytes || tile_bytes < tile_row_bytes * tile_height)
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
    if (buffers > limits().max_bytes - std::min(image_bytes, limits().max_bytes))
        throw Error("TIFF: decoding the image needs more memory than the " +
                    std::to_string(limits().max_bytes >> 20) + " MiB limit");
    const tiff_ycbcr::RgbTarget target{image.mutable_row(0), image.stride(), l.width, l.height};
    const toff_t directory = TIFFCurrentDirOffset(tif);
    const std::size_t chunk_pixels_bytes = std::size_t(chunk_width) * chunk_height * 3;
    parallel_rows(int(chunks), chunk_pixels_bytes, [&](int first, int last) {
        MemoryStream stream{file};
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
    if (block > limits().max_bytes - std::min(image_bytes, limits().max_bytes))
        throw Error("TIFF: decoding the image needs more memory than the " +
                    std::to_string(limits().max_bytes >> 20) + " MiB limit");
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
    checked_image_bytes(l.width, l.height, 4, "TIFF image");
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
    explicit TiffReader(FileBytes bytes) : bytes_(std::move(bytes)) {
        stream_.input = *bytes_;
        stream_.file = bytes_.get();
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

bool sniff(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

std::unique_ptr<FrameReader> open(FileBytes bytes) { return std::make_unique<TiffReader>(std::move(bytes)); }

// ---- writing ---------------------------------------------------------------

constexpr std::uint64_t kClassicTiffBytes = 0xF0000000;  // leaves room for tags and strip tables

struct WriteLayout {
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t bits = 8;
    std::uint16_t samples = 1;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    bool alpha = false;
};

WriteLayout write_layout(Mode mode) {
    switch (mode) {
        case Mode::One: return {PHOTOMETRIC_MINISBLACK, 1, 1, SAMPLEFORMAT_UINT, false};
        case Mode::L: return {PHOTOMETRIC_MINISBLACK, 8, 1, SAMPLEFORMAT_UINT, false};
        case Mode::LA: return {PHOTOMETRIC_MINISBLACK, 8, 2, SAMPLEFORMAT_UINT, true};
        case Mode::P: return {PHOTOMETRIC_PALETTE, 8, 1, SAMPLEFORMAT_UINT, false};
        case Mode::RGB: return {PHOTOMETRIC_RGB, 8, 3, SAMPLEFORMAT_UINT, false};
        case Mode::RGBA: return {PHOTOMETRIC_RGB, 8, 4, SAMPLEFORMAT_UINT, true};
        case Mode::CMYK: return {PHOTOMETRIC_SEPARATED, 8, 4, SAMPLEFORMAT_UINT, false};
        case Mode::I16: return {PHOTOMETRIC_MINISBLACK, 16, 1, SAMPLEFORMAT_UINT, false};
        case Mode::I32: return {PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_INT, false};
        case Mode::F32: return {PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_IEEEFP, false};
    }
    throw Error("cannot write mode " + std::string(mode_name(mode)) + " as TIFF");
}

// The modes libtiff's 8-bit JPEG codec compresses.
bool jpeg_holds(Mode mode) { return mode == Mode::L || mode == Mode::RGB || mode == Mode::CMYK; }

// The image's own scheme when libtiff writes it: the lossless ones, and JPEG
// for the modes JPEG holds (deflate, lossless, for the others); else none.
std::uint16_t compression_for(const RasterImage& image) {
    const std::string* name = value_as<std::string>(compression_of(image.info()));
    if (!name) return COMPRESSION_NONE;
    const bool bilevel = image.mode() == Mode::One;
    std::uint16_t scheme = COMPRESSION_NONE;
    if (*name == "jpeg") scheme = jpeg_holds(image.mode()) ? COMPRESSION_JPEG : COMPRESSION_ADOBE_DEFLATE;
    if (*name == "lzw") scheme = COMPRESSION_LZW;
    else if (*name == "deflate") scheme = COMPRESSION_ADOBE_DEFLATE;
    else if (*name == "packbits") scheme = COMPRESSION_PACKBITS;
    else if (*name == "zstd") scheme = COMPRESSION_ZSTD;
    else if (*name == "lzma") scheme = COMPRESSION_LZMA;
    else if (*name == "ccitt_g4" && bilevel) scheme = COMPRESSION_CCITTFAX4;
    else if (*name == "ccitt_g3" && bilevel) scheme = COMPRESSION_CCITTFAX3;
    // A libtiff built without the scheme writes the pixels uncompressed.
    return TIFFIsCODECConfigured(scheme) ? scheme : COMPRESSION_NONE;
}

void set_palette(TIFF* tif, const RasterImage& image) {
    std::vector<std::uint16_t> red(256), green(256), blue(256);
    const std::vector<std::uint8_t>& palette = image.palette();
    for (std::size_t i = 0; i < 256 && 3 * i + 2 < palette.size(); ++i) {
        red[i] = std::uint16_t(palette[3 * i] * 257);
        green[i] = std::uint16_t(palette[3 * i + 1] * 257);
        blue[i] = std::uint16_t(palette[3 * i + 2] * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

// What a JPEG-compressed directory is written at: the quality asked for, else
// the one estimated from the file the picture came from, else libjpeg's 75.
int jpeg_quality_for(const RasterImage& image, const SaveOptions& options) {
    if (options.quality) return *options.quality;
    const std::int64_t* estimated = value_as<std::int64_t>(quality_of(image.info()));
    return estimated && *estimated >= 1 && *estimated <= 100 ? int(*estimated) : 75;
}

void set_tags(TIFF* tif, const RasterImage& image, const WriteLayout& w, const SaveOptions& options) {
    const std::uint16_t compression = compression_for(image);
    const bool jpeg = compression == COMPRESSION_JPEG;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, w.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, w.samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, w.sample_format);
    // RGB goes into JPEG as subsampled YCbCr, as JPEG files hold it; libjpeg converts.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, jpeg && w.photometric == PHOTOMETRIC_RGB ? PHOTOMETRIC_YCBCR : w.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, jpeg_quality_for(image, options));
        if (w.photometric == PHOTOMETRIC_RGB) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Differencing makes LZW and deflate far better on photographs.
    if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) && w.bits >= 8 &&
        w.photometric != PHOTOMETRIC_PALETTE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR,
                     w.sample_format == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    if (w.alpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    if (w.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (w.photometric == PHOTOMETRIC_PALETTE) set_palette(tif, image);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (options.dpi) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, options.dpi->first.as_double());
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, options.dpi->second.as_double());
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (const Bytes* profile = value_as<Bytes>(icc_profile_of(image.info())); profile && !profile->empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(profile->size()), profile->data());
}

const Bytes* exif_of(const RasterImage& image) {
    const auto found = image.info().find("exif");
    return found == image.info().end() ? nullptr : std::get_if<Bytes>(&found->second);
}

// EXIF's text tags go into the directory as its own; its Exif and GPS
// directories get placeholder entries, pointed at the copies appended to the
// finished file (tiff_exif.h). BigTIFF files, past 4 GiB, carry no EXIF.
void set_exif_tags(TIFF* tif, const Bytes& exif) {
    for (const auto& [tag, text] : tiff_exif::text_tags(exif)) TIFFSetField(tif, tag, text.c_str());
    for (std::uint16_t tag : tiff_exif::sub_directories(exif)) TIFFSetField(tif, tag, std::uint64_t{0});
}

// Every mode as it is; a palette with transparency as "RGBA", since a TIFF
// palette has no alpha.
constexpr StoredLayouts kLayouts{{Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK,
                                  Mode::I16, Mode::I32, Mode::F32}};

// Writes the directory and the samples through libtiff, a strip at a time.
void write_directory(const RasterImage& image, const SaveOptions& options, const Bytes* exif, ByteSink& out) {
    const WriteLayout w = write_layout(image.mode());
    MemoryStream stream;
    stream.output = &out;
    ErrorLog log;
    // Classic TIFF offsets are 32 bits; pictures near 4 GiB go out as BigTIFF.
    const bool big = std::uint64_t(image.row_bytes()) * std::uint64_t(image.height()) > kClassicTiffBytes;
    TiffHandle tif = open_stream(stream, log, big ? "w8" : "w");
    if (!tif) fail(log, "cannot start the file");
    set_tags(tif.get(), image, w, options);
    if (exif) set_exif_tags(tif.get(), *exif);
    // A strip at a time (a call per row costs more than a narrow row's bytes),
    // through a copy: libtiff's predictor rewrites the samples it is given.
    const std::size_t line = std::size_t(TIFFScanlineSize64(tif.get()));
    std::uint32_t strip_rows = 0;
    TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &strip_rows);
    strip_rows = std::clamp<std::uint32_t>(strip_rows, 1, std::uint32_t(image.height()));
    std::vector<std::uint8_t> strip(line * strip_rows);
    for (int top = 0; top < image.height(); top += int(strip_rows)) {
        const int rows = std::min(int(strip_rows), image.height() - top);
        for (int y = top; y < top + rows; ++y) {
            const std::uint8_t* in = image.const_row(y);
            std::uint8_t* row = strip.data() + std::size_t(y - top) * line;
            if (image.mode() == Mode::One) {
                std::fill_n(row, line, std::uint8_t{0});
                for (int x = 0; x < image.width(); ++x)
                    if (in[x]) row[std::size_t(x) / 8] |= std::uint8_t(0x80 >> (x % 8));
            } else {
                std::memcpy(row, in, std::min(line, image.row_bytes()));
            }
        }
        if (TIFFWriteEncodedStrip(tif.get(), std::uint32_t(top) / strip_rows, strip.data(),
                                  tmsize_t(std::size_t(rows) * line)) < 0)
            fail(log, "cannot write rows " + std::to_string(top) + " to " + std::to_string(top + rows - 1));
        report_rows(RowStage::Encoding, rows, image.height());
    }
    if (!TIFFWriteDirectory(tif.get())) fail(log, "cannot write the directory");
}

void encode(const RasterImage& given, const SaveOptions& options, ByteSink& out) {
    const RasterImage image = stored_form(given, tiff_codec());
    const bool big = std::uint64_t(image.row_bytes()) * std::uint64_t(image.height()) > kClassicTiffBytes;
    const Bytes* exif = big ? nullptr : exif_of(image);
    if (!exif) return write_directory(image, options, nullptr, out);
    // The EXIF directories are copied in after libtiff is done, at offsets
    // read from the finished file: that file is made in memory.
    MemorySink whole;
    write_directory(image, options, exif, whole);
    std::vector<std::uint8_t> file = whole.take();
    tiff_exif::append_sub_directories(*exif, file);
    out.append(file);
}

}  // namespace

const Codec& tiff_codec() {
    static const Codec codec{.name = "TIFF", .extensions = {".tiff", ".tif"}, .sniff = sniff, .open = open,
                             .write = encode, .stores = kLayouts, .save_as_label = "TIFF"};
    return codec;
}

}  // namespace imaging
