// Reading JPEG through libjpeg-turbo's classic API, or on several cores
// through the parallel decoder (parallel/) where the file and the machine
// allow it. Pixels go straight from the library into the image rows;
// metadata travels in the info map.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/exif.h"
#include "imaging/codecs/xmp.h"
#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_decompressor.h"
#include "imaging/codecs/jpeg/jpeg_internal.h"
#include "imaging/codecs/jpeg/jpeg_library.h"
#include "imaging/codecs/jpeg/jpeg_quality.h"
#include "imaging/codecs/jpeg/jpeg_scan_layout.h"
#include "imaging/codecs/jpeg/jpeg_self_check.h"
#include "imaging/codecs/jpeg/parallel/jpeg_parallel.h"
#include "imaging/codecs/orientation.h"
#include "imaging/error.h"
#include "imaging/parallel.h"
#include "imaging/progress.h"

namespace imaging::jpeg {

namespace {

// Only density units 1 (per inch) and 2 (per centimetre) give a resolution: 118 per centimetre
// becomes 118 * 2.54 = 299.72 dpi. With unit 0 the two numbers state just the pixels' aspect
// ratio, so they are dropped, as is a density of zero on either axis.
std::optional<NumberPair> jfif_dpi(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.saw_JFIF_marker || cinfo.X_density == 0 || cinfo.Y_density == 0) return std::nullopt;
    if (cinfo.density_unit == 1) return NumberPair{int(cinfo.X_density), int(cinfo.Y_density)};
    if (cinfo.density_unit == 2) return NumberPair{cinfo.X_density * 2.54, cinfo.Y_density * 2.54};
    return std::nullopt;
}

// The first APP1 marker with the EXIF prefix wins. XMP packets travel in APP1 too, hence the
// comparison of the prefix, and the length is tested first so that memcmp stays inside a short
// marker. The copy keeps the six prefix bytes.
std::optional<Bytes> exif_marker(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return Bytes(m->data, m->data + m->data_length);
    return std::nullopt;
}

// Offers each APP1 marker to the XMP parser in file order and takes the first packet it accepts;
// an EXIF marker in between is passed over.
std::optional<Bytes> xmp_marker(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            if (auto packet = xmp::from_jpeg_marker({m->data, m->data_length})) return packet;
    return std::nullopt;
}

// Has to run after jpeg_read_header, which fills in the default output space, and before
// jpeg_start_decompress, which builds the colour converter from it. YCCK goes to CMYK since
// libjpeg has no conversion from four inks to RGB.
Mode output_mode(jpeg_decompress_struct& cinfo) {
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo.out_color_space = JCS_GRAYSCALE;
            return Mode::L;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo.out_color_space = JCS_CMYK;
            return Mode::CMYK;
        case JCS_RGB:
        case JCS_YCbCr:
            cinfo.out_color_space = JCS_RGB;
            return Mode::RGB;
        default:
            throw Error("JPEG: the file's colour space (" + std::to_string(cinfo.num_components) +
                        " components) is not one this program reads");
    }
}

// Adobe's applications store CMYK inverted (0 = full ink) and mark such files
// with their APP14 marker.
void invert(RasterImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* row = image.mutable_row(y);
        for (std::size_t i = 0; i < image.row_bytes(); ++i) row[i] = std::uint8_t(255 - row[i]);
    }
}

// The number of parts to split the scan into, 0 meaning that libjpeg decodes alone.
// Decoder::Parallel bypasses both the size test and the self-check. It must: the self-check
// decodes through decode_jpeg with this setting, and asking for its own verdict there would
// re-enter the static it is initialising.
int parallel_parts(jpeg::Decoder decoder, int parts, const jpeg_decompress_struct& cinfo) {
    if (decoder == jpeg::Decoder::LibjpegOnly) return 0;
    if (decoder == jpeg::Decoder::Parallel) return std::max(parts, 1);
    // The size test comes first, so a process that meets only small pictures does not pay for the
    // self-check.
    return parallel_decode_pays(cinfo) && jpeg::parallel_decoder_trusted() ? thread_limit() : 0;
}

// Decodes the scan of a started decompression into `image` on several cores.
// False, with the rows in an unknown state, where libjpeg must do it.
bool decode_in_parallel(const jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> after_sos,
                        RasterImage& image, int parts) {
    // The layout holds pointers into these tables, so they must stay alive until the scan is
    // decoded.
    ScanTables tables;
    const std::optional<jpeg::ScanLayout> layout = parallel_layout(cinfo, tables);
    if (!layout) return false;
    const std::optional<jpeg::EntropyData> data = jpeg::read_entropy_data(after_sos, layout->restart_interval != 0);
    // Writes straight into the image's rows, so a failure halfway leaves some of them filled; the
    // libjpeg path in decode_jpeg then overwrites them all.
    return data && jpeg::decode_scan_in_parallel(*layout, *data, image.mutable_row(0), image.stride(), parts);
}

// Reads the markers up to the first scan: the picture's mode (set as
// libjpeg's output), its stored size and its info.
FrameHeader read_markers(Decompressor& d, std::span<const std::uint8_t> bytes, const Limits& limits) {
    jpeg_decompress_struct& cinfo = d.cinfo();
    d.run([&] {
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        // APP1 carries EXIF and XMP, APP2 the ICC profile. libjpeg discards these markers unless
        // told to save them before the header is read. A marker's payload is at most 65533 bytes,
        // so the 0xFFFF limit cuts none short.
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
    });
    FrameHeader header;
    header.mode = output_mode(cinfo);
    // Comes before the dimensions are narrowed to int, and decode_jpeg counts on it when it
    // subtracts the image's bytes from limits.max_bytes.
    checked_image_bytes(cinfo.image_width, cinfo.image_height, traits(header.mode).bytes_per_pixel, "JPEG image",
                        limits);
    header.size = {int(cinfo.image_width), int(cinfo.image_height)};
    InfoMap& info = header.info;

    JOCTET* icc = nullptr;
    unsigned int icc_size = 0;
    d.run([&] { jpeg_read_icc_profile(&cinfo, &icc, &icc_size); });
    // libjpeg allocates the profile with malloc and leaves it to the caller to free. Without a
    // profile the pointer stays null, which free accepts.
    const std::unique_ptr<JOCTET, decltype(&std::free)> icc_owner(icc, &std::free);
    if (icc) info["icc_profile"] = Bytes(icc, icc + icc_size);
    // Saved markers live only until jpeg_finish_decompress.
    const std::optional<Bytes> exif = exif_marker(cinfo);
    // The JFIF density takes precedence; the EXIF resolution is consulted only when JFIF gives
    // none.
    std::optional<NumberPair> dpi = jfif_dpi(cinfo);
    if (!dpi && exif) dpi = exif::resolution_dpi(*exif);
    if (dpi) info["dpi"] = *dpi;
    if (exif) info["exif"] = *exif;
    if (auto packet = xmp_marker(cinfo)) info["xmp"] = std::move(*packet);
    // Slot 0 is the table luma conventionally uses, and libjpeg keeps it in natural order, as the
    // estimate expects. A file that defines no table 0 before its first scan gets no "quality"
    // entry.
    if (const JQUANT_TBL* luma = cinfo.quant_tbl_ptrs[0]) {
        std::array<std::uint16_t, DCTSIZE2> table;
        std::copy_n(luma->quantval, DCTSIZE2, table.begin());
        info["quality"] = std::int64_t{estimate_jpeg_quality(table)};
    }
    return header;
}

}  // namespace

RasterImage decode_jpeg(std::span<const std::uint8_t> bytes, Decoder decoder, int parts, bool* parallel_used,
                        const Limits& limits) {
    Decompressor d(bytes.size());
    jpeg_decompress_struct& cinfo = d.cinfo();
    FrameHeader header = read_markers(d, bytes, limits);
    // jpeg_read_header stops just past the first scan's header, so the source pointer now marks
    // the start of the entropy-coded data. It must be noted before jpeg_start_decompress, which
    // reads on through a file of several scans and moves the pointer.
    const std::span<const std::uint8_t> after_sos =
        bytes.subspan(std::size_t(cinfo.src->next_input_byte - bytes.data()));
    const std::size_t image_bytes = std::size_t(header.size.width) * std::size_t(header.size.height) *
                                    std::size_t(traits(header.mode).bytes_per_pixel);
    // Progressive files keep every coefficient in memory beside the image;
    // libjpeg fails instead of allocating past what the limit leaves.
    cinfo.mem->max_memory_to_use = long(std::min<std::uint64_t>(limits.max_bytes - image_bytes, LONG_MAX));
    // Started before the picture is allocated, so that a file whose
    // coefficients cannot fit is refused before anything large exists.
    d.run([&] { jpeg_start_decompress(&cinfo); });

    // The rows can start out uninitialised because one of the two decoders below fills them all,
    // or an exception discards the image.
    RasterImage image(header.mode, header.size.width, header.size.height, RasterImage::Fill::Uninitialized);
    image.info() = std::move(header.info);
    std::uint8_t* const base = image.mutable_row(0);
    const std::size_t stride = image.stride();
    const int parallel = parallel_parts(decoder, parts, cinfo);
    const bool parallel_done = parallel > 0 && decode_in_parallel(cinfo, after_sos, image, parallel);
    if (parallel_used) *parallel_used = parallel_done;
    // The parallel attempt sees cinfo as const and reads from its own span, so libjpeg can still
    // start at row 0. After a parallel success jpeg_finish_decompress is not called: libjpeg has
    // delivered no rows and would report an error.
    if (!parallel_done) d.run([&] {
        // The row pointers assume the image's pixel size; a decoder giving more components per
        // pixel would write past the end of each row.
        if (cinfo.output_components != image.bytes_per_pixel())
            fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "decoder gave an unexpected pixel layout");
        JSAMPROW rows[kRowsPerCall];
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines may deliver fewer rows than asked for, so each round starts
            // again from output_scanline, and progress reports the rows that really arrived.
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, cinfo.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = base + (first + i) * stride;
            jpeg_read_scanlines(&cinfo, rows, count);
            report_rows(RowStage::Decoding, int(cinfo.output_scanline - first), int(cinfo.output_height));
        }
        jpeg_finish_decompress(&cinfo);
    });
    if (image.mode() == Mode::CMYK && cinfo.saw_Adobe_marker) invert(image);
    // Turning comes last because both decoders write rows in the stored orientation, to the stored
    // width and height. read_jpeg_header passes its header through the same step.
    return upright_by_exif(std::move(image));
}

FrameHeader read_jpeg_header(std::span<const std::uint8_t> bytes, const Limits& limits) {
    Decompressor d(bytes.size());
    return upright_by_exif(read_markers(d, bytes, limits));
}

namespace {

// A JPEG is served as a single frame, number 0. Nothing decoded is kept between calls: each read
// parses the held bytes again.
class JpegReader : public FrameReader {
public:
    JpegReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)), limits_(limits) {}
    RasterImage read_frame(int n) override {
        check_frame(n);
        // The 0 parts go unused here, as Decoder::Automatic takes its count from thread_limit().
        return jpeg::decode_jpeg(*bytes_, jpeg::Decoder::Automatic, 0, nullptr, limits_);
    }
    FrameHeader read_header(int n) override {
        check_frame(n);
        return jpeg::read_jpeg_header(*bytes_, limits_);
    }

private:
    // Negative numbers are refused as well as those past the end.
    static void check_frame(int n) {
        if (n != 0) throw EndOfFrames("JPEG: there is no frame " + std::to_string(n) + "; the file holds 1 frame");
    }

    FileBytes bytes_;
    Limits limits_;
};

}  // namespace

// Parses nothing yet, so a damaged file raises its error at the first read.
std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits) {
    return std::make_unique<JpegReader>(std::move(bytes), limits);
}

}  // namespace imaging::jpeg
