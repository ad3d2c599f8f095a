// Writing JPEG through libjpeg-turbo's classic API: grey, RGB (as YCbCr)
// and CMYK, with the JFIF density, EXIF, XMP and the ICC profile.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/codecs/jpeg/jpeg_compressor.h"
#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_density.h"
#include "imaging/codecs/jpeg/jpeg_internal.h"
#include "imaging/codecs/jpeg/jpeg_library.h"
#include "imaging/codecs/jpeg/jpeg_parallel_encode.h"
#include "imaging/codecs/jpeg/jpeg_sampling.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/codecs/xmp.h"
#include "imaging/error.h"
#include "imaging/progress.h"

namespace imaging::jpeg {

namespace {

// Turns a raster image into a JPEG byte stream, either at a caller's choice of sampling or from
// save options. The full path converts the image to a storable form, settles quality and metadata,
// and only then produces output, so a rejected option or oversized block leaves `out` untouched.
// It tries the parallel encoder first and falls back to feeding rows to one compressor. Both
// routes share the same two callbacks for settings and markers.
constexpr std::size_t kMaxExifBytes = 65533;               // one APP1 marker
// The signature and the packet share one marker, so the signature's length comes off the packet's
// allowance.
constexpr std::size_t kMaxXmpBytes = kMaxExifBytes - xmp::kJpegSignature.size();
// Each chunk gives 14 of its 65533 bytes to the ICC tag, sequence number and chunk count. The
// count is one byte, hence 255 chunks and 16,707,345 bytes at most.
constexpr std::size_t kMaxIccBytes = std::size_t{255} * 65519;  // 255 APP2 chunks
constexpr int kDefaultQuality = 75;

// Describes the picture the compressor will get, with libjpeg's defaults
// for everything else.
void start_output(Compressor& c, const RasterImage& image, J_COLOR_SPACE colour_space) {
    jpeg_compress_struct& cinfo = c.cinfo();
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = image.bytes_per_pixel();
    cinfo.in_color_space = colour_space;
    // Reads in_color_space to choose the file's colour space, so that must be set first. It also
    // resets quality, sampling and coding options, so callers make their own changes afterwards.
    jpeg_set_defaults(&cinfo);
}

// Gives null both for a missing key and for a value that isn't Bytes. The pointer refers into the
// image's own info, so the image must outlive it.
const Bytes* info_bytes(const RasterImage& image, const char* key) {
    const auto found = image.info().find(key);
    return found == image.info().end() ? nullptr : std::get_if<Bytes>(&found->second);
}

}  // namespace

// Encodes at fixed quality 90 without converting the image or writing its metadata. Any mode but L
// is handed over as RGB, so callers must pass L or RGB. The luma factors are relative to chroma's
// 1 x 1: 2 and 1 halve the chroma's width and keep its height. A restart interval of 0 writes no
// restart markers.
Bytes encode_sampled(const RasterImage& image, int luma_h, int luma_v, unsigned restart_interval) {
    MemorySink sink;
    Compressor c(sink);
    jpeg_compress_struct& cinfo = c.cinfo();
    c.write([&] {
        start_output(c, image, image.mode() == Mode::L ? JCS_GRAYSCALE : JCS_RGB);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.comp_info[0].h_samp_factor = luma_h;
        cinfo.comp_info[0].v_samp_factor = luma_v;
        cinfo.restart_interval = restart_interval;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(image.const_row(int(cinfo.next_scanline)));  // only read
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
    });
    return sink.take();
}

void encode(const RasterImage& given, const SaveOptions& options, ByteSink& out) {
    const RasterImage image = stored_form(given, jpeg_codec());
    const J_COLOR_SPACE colour_space = image.mode() == Mode::L     ? JCS_GRAYSCALE
                                       : image.mode() == Mode::RGB ? JCS_RGB
                                                                   : JCS_CMYK;
    const int quality = options.quality.value_or(kDefaultQuality);
    // libjpeg would silently clamp such a value, so it's refused here.
    if (quality < 1 || quality > 100)
        throw Error("JPEG: quality " + std::to_string(quality) + " is outside 1 to 100");

    Bytes exif;
    if (const Bytes* blob = info_bytes(image, "exif")) {
        // The limit applies to the rewritten block, since that is what goes into the marker.
        exif = exif::for_writing(*blob, options.dpi);
        if (exif.size() > kMaxExifBytes)
            throw Error("JPEG: the EXIF data (" + std::to_string(exif.size()) +
                        " bytes) is larger than the 65533 bytes a JPEG marker holds");
    }
    Bytes xmp_marker;
    if (const Bytes* packet = info_bytes(image, "xmp")) {
        if (packet->size() > kMaxXmpBytes)
            throw Error("JPEG: the XMP packet (" + std::to_string(packet->size()) + " bytes) is larger than the " +
                        std::to_string(kMaxXmpBytes) + " bytes a JPEG marker holds");
        xmp_marker.assign(xmp::kJpegSignature.begin(), xmp::kJpegSignature.end());
        xmp_marker.insert(xmp_marker.end(), packet->begin(), packet->end());
    }
    const Bytes* icc = info_bytes(image, "icc_profile");
    if (icc && icc->size() > kMaxIccBytes)
        throw Error("JPEG: the ICC profile (" + std::to_string(icc->size()) + " bytes) is too large for a JPEG file");
    // CMYK is written inverted with an Adobe marker, as the reader expects.
    std::vector<JSAMPLE> inverted(image.mode() == Mode::CMYK ? image.row_bytes() : 0);

    const auto set_up = [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        // RGB goes in as YCbCr, its luma sampled 2 x 2 against the chroma by default.
        if (colour_space == JCS_RGB && keeps_full_chroma(quality)) {
            // Chroma is 1 x 1 by default, so equal luma factors leave it at full resolution.
            cinfo.comp_info[0].h_samp_factor = 1;
            cinfo.comp_info[0].v_samp_factor = 1;
        }
        // Huffman tables are fitted to this picture, which makes libjpeg hold back the coded data
        // until all rows are in.
        cinfo.optimize_coding = TRUE;
        if (options.dpi) set_jfif_density(cinfo, *options.dpi);
    };
    // libjpeg accepts markers only after jpeg_start_compress and before the first scanline.
    const auto write_markers = [&](jpeg_compress_struct& cinfo) {
        if (!exif.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
        if (!xmp_marker.empty())
            jpeg_write_marker(&cinfo, JPEG_APP0 + 1, xmp_marker.data(), unsigned(xmp_marker.size()));
        if (icc && !icc->empty()) jpeg_write_icc_profile(&cinfo, icc->data(), unsigned(icc->size()));
    };
    if (inverted.empty())
        if (std::optional<Bytes> bytes = encode_in_parallel({image, colour_space, set_up, write_markers})) {
            // CMYK never gets here, because its rows need inverting first. An empty result falls
            // through to the serial path below.
            out.append(*bytes);
            return;
        }

    Compressor c(out);
    jpeg_compress_struct& cinfo = c.cinfo();
    c.write([&] {
        start_output(c, image, colour_space);
        set_up(cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        write_markers(cinfo);
        JSAMPROW rows[kRowsPerCall];
        // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
        while (cinfo.next_scanline < cinfo.image_height) {
            const JDIMENSION first = cinfo.next_scanline;
            if (!inverted.empty()) {
                const std::uint8_t* source = image.const_row(int(first));
                // No ink, 0, is stored as 255. The copy goes to a one-row buffer because the image
                // is const, so CMYK moves one row per call.
                for (std::size_t i = 0; i < inverted.size(); ++i) inverted[i] = JSAMPLE(255 - source[i]);
                rows[0] = inverted.data();
                jpeg_write_scanlines(&cinfo, rows, 1);
                report_rows(RowStage::Encoding, 1, int(cinfo.image_height));
                continue;
            }
            // The last batch may be short: were kRowsPerCall 16, a height of 40 would go in as 16,
            // 16 and 8.
            const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, cinfo.image_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = const_cast<JSAMPROW>(image.const_row(int(first + i)));  // libjpeg only reads them
            jpeg_write_scanlines(&cinfo, rows, count);
            report_rows(RowStage::Encoding, int(count), int(cinfo.image_height));
        }
        // Needs every row delivered first; the optimised coding is worked out and written here.
        jpeg_finish_compress(&cinfo);
    });
}

}  // namespace imaging::jpeg
