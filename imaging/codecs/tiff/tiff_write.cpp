// Writing TIFF through libtiff, into a sink: a directory for each page, a
// strip at a time, with the file's own lossless scheme or JPEG, and EXIF's directories
// copied in after libtiff is done (tiff_exif.h).
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/codecs/tiff/tiff_exif.h"
#include "imaging/codecs/tiff/tiff_internal.h"
#include "imaging/codecs/tiff/tiff_stream.h"
#include "imaging/error.h"
#include "imaging/progress.h"

namespace imaging::tiff {

namespace {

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
    if (const Bytes* packet = value_as<Bytes>(xmp_of(image.info())); packet && !packet->empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(packet->size()), packet->data());
}

const Bytes* exif_of(const RasterImage& image) {
    const auto found = image.info().find("exif");
    return found == image.info().end() ? nullptr : std::get_if<Bytes>(&found->second);
}

// What EXIF a directory gets: its text tags alone, or with its Exif and GPS
// directories too (only the first directory's are copied in, tiff_exif.h).
enum class ExifParts { TextTags, WithSubDirectories };

// EXIF's text tags go into the directory as its own; its Exif and GPS
// directories get placeholder entries, pointed at the copies appended to the
// finished file (tiff_exif.h). BigTIFF files, past 4 GiB, carry no EXIF.
void set_exif_tags(TIFF* tif, const Bytes& exif, ExifParts parts) {
    for (const auto& [tag, text] : tiff_exif::text_tags(exif)) TIFFSetField(tif, tag, text.c_str());
    if (parts == ExifParts::WithSubDirectories)
        for (std::uint16_t tag : tiff_exif::sub_directories(exif)) TIFFSetField(tif, tag, std::uint64_t{0});
}

// Classic TIFF offsets are 32 bits; pictures near 4 GiB go out as BigTIFF.
bool needs_big_tiff(const RasterImage& image) {
    return std::uint64_t(image.row_bytes()) * std::uint64_t(image.height()) > kClassicTiffBytes;
}

// A file being written through libtiff into a sink; one of several pages
// is made in memory, which libtiff reads back as it links the pages.
struct TiffOutput {
    MemoryStream stream;
    ErrorLog log;
    TiffHandle tif;

    TiffOutput(ByteSink& out, const MemorySink* readable, bool big) {
        stream.output = &out;
        stream.written = readable;
        tif = open_stream(stream, log, big ? "w8" : "w");
        if (!tif) fail(log, "cannot start the file");
    }
};

// Writes one directory and its samples through libtiff, a strip at a time.
void write_directory(TiffOutput& file, const RasterImage& image, const SaveOptions& options, const Bytes* exif,
                     ExifParts exif_parts) {
    const WriteLayout w = write_layout(image.mode());
    const TiffHandle& tif = file.tif;
    const ErrorLog& log = file.log;
    set_tags(tif.get(), image, w, options);
    if (exif) set_exif_tags(tif.get(), *exif, exif_parts);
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

// The pages of a file: the first page's own, then one directory for each
// of the others. The first page's EXIF directories are copied in after
// libtiff is done, at offsets read from the finished file. A file of several
// pages or with EXIF is made in memory.
void write_pages(const RasterImage& first, const SaveOptions& first_options, FrameSequence* rest, ByteSink& out) {
    const RasterImage image = stored_form(first, tiff_codec());
    const bool big = needs_big_tiff(image);
    const Bytes* exif = big ? nullptr : exif_of(image);
    const bool in_memory = exif || rest;
    MemorySink whole;
    {
        TiffOutput file(in_memory ? static_cast<ByteSink&>(whole) : out, in_memory ? &whole : nullptr, big);
        write_directory(file, image, first_options, exif, ExifParts::WithSubDirectories);
        while (rest) {
            const std::optional<FrameToWrite> page = rest->next();
            if (!page) break;
            const RasterImage stored = stored_form(page->image, tiff_codec());
            write_directory(file, stored, page->options, big ? nullptr : exif_of(stored), ExifParts::TextTags);
        }
    }
    if (!in_memory) return;
    std::vector<std::uint8_t> bytes = whole.take();
    if (exif) tiff_exif::append_sub_directories(*exif, bytes);
    out.append(bytes);
}

}  // namespace

void encode(const RasterImage& given, const SaveOptions& options, ByteSink& out) {
    write_pages(given, options, nullptr, out);
}

// Each frame a page of its own, with its own tags; a later page carries its
// EXIF's text tags but not its Exif and GPS directories.
void encode_pages(FrameSequence& pages, ByteSink& out) {
    const std::optional<FrameToWrite> first = pages.next();
    if (!first) throw Error("TIFF: there is no page to write");
    write_pages(first->image, first->options, &pages, out);
}

}  // namespace imaging::tiff
