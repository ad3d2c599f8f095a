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
#include "imaging/codecs/jpeg/jpeg_internal.h"
#include "imaging/codecs/jpeg/jpeg_library.h"
#include "imaging/codecs/jpeg/jpeg_quality.h"
#include "imaging/codecs/jpeg/jpeg_self_check.h"
#include "imaging/codecs/jpeg/parallel/jpeg_parallel.h"
#include "imaging/codecs/orientation.h"
#include "imaging/error.h"
#include "imaging/parallel.h"
#include "imaging/progress.h"

namespace imaging::jpeg {

namespace {

// Progressive files may hold any number of scans, each one a full pass over
// the coefficients; a crafted file with thousands of them would take minutes.
constexpr int kMaxScans = 1000;

// Every scan walks all the blocks of its components. A picture may be walked
// this many times whatever its file holds, and more only as its data pays for
// it: real files carry data in every scan, crafted ones a few bytes that make
// each coefficient one bit finer (hundreds of scans over 16384 x 16384 in
// under 1 MB took minutes).
constexpr std::uint64_t kFreePasses = 16;
constexpr std::uint64_t kBlockVisitsPerByte = 64;

// The progress of one decode: which scan was last seen, the blocks its scans
// have walked, and for every component and coefficient the lowest bit its
// scans have given so far.
struct ScanProgress {
    jpeg_progress_mgr pub;
    std::size_t file_bytes = 0;
    int last_scan = 0;
    std::uint64_t block_visits = 0;
    // kNoBits: no scan has given the coefficient yet.
    static constexpr int kNoBits = 16;
    int known_bit[MAX_COMPONENTS][DCTSIZE2];
};

std::uint64_t blocks_of(const jpeg_component_info& component) {
    return std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
}

// A progressive scan that gives no coefficient a bit it lacks changes nothing
// but still walks every block, so each scan must add; all scans together may
// walk the blocks only as often as the budget above allows, and there are at
// most kMaxScans.
void check_scan(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* progress = reinterpret_cast<ScanProgress*>(cinfo->progress);
    if (d->input_scan_number == progress->last_scan || d->comps_in_scan <= 0) return;
    progress->last_scan = d->input_scan_number;
    if (d->input_scan_number > kMaxScans) fail_with(cinfo, "file has too many progressive scans");
    if (!d->progressive_mode) return;
    std::uint64_t picture_blocks = 0;
    for (int c = 0; c < d->num_components; ++c) picture_blocks += blocks_of(d->comp_info[c]);
    bool adds = false;
    for (int i = 0; i < d->comps_in_scan; ++i) {
        progress->block_visits += blocks_of(*d->cur_comp_info[i]);
        int* known = progress->known_bit[d->cur_comp_info[i]->component_index];
        for (int k = std::max(d->Ss, 0); k <= std::min(d->Se, DCTSIZE2 - 1); ++k)
            if (d->Al < known[k]) {
                known[k] = d->Al;
                adds = true;
            }
    }
    if (!adds) fail_with(cinfo, "file has a progressive scan that adds nothing to the picture");
    const std::uint64_t budget =
        std::max(kFreePasses * picture_blocks, kBlockVisitsPerByte * std::uint64_t(progress->file_bytes));
    if (progress->block_visits > budget)
        fail_with(cinfo, "file has more progressive scans than its data can fill");
}


class Decompressor : public Handle<jpeg_decompress_struct> {
public:
    explicit Decompressor(std::size_t file_bytes) {
        progress_.file_bytes = file_bytes;
        progress_.pub.progress_monitor = check_scan;
        for (auto& component : progress_.known_bit)
            std::fill(std::begin(component), std::end(component), ScanProgress::kNoBits);
        cinfo().progress = &progress_.pub;
    }

private:
    ScanProgress progress_{};
};

std::optional<NumberPair> jfif_dpi(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.saw_JFIF_marker || cinfo.X_density == 0 || cinfo.Y_density == 0) return std::nullopt;
    if (cinfo.density_unit == 1) return NumberPair{int(cinfo.X_density), int(cinfo.Y_density)};
    if (cinfo.density_unit == 2) return NumberPair{cinfo.X_density * 2.54, cinfo.Y_density * 2.54};
    return std::nullopt;
}

std::optional<Bytes> exif_marker(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return Bytes(m->data, m->data + m->data_length);
    return std::nullopt;
}

std::optional<Bytes> xmp_marker(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            if (auto packet = xmp::from_jpeg_marker({m->data, m->data_length})) return packet;
    return std::nullopt;
}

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

// The parallel decoder pays from about this many pixels and cores on (on 2
// cores it is about as fast as libjpeg alone).
constexpr std::uint64_t kMinParallelPixels = 1 << 20;
constexpr int kMinParallelCores = 3;

std::optional<jpeg::HuffmanTable> huffman_table(jpeg::HuffmanTable::Class kind, const JHUFF_TBL* table) {
    if (!table) return std::nullopt;
    std::uint8_t counts[17];
    std::uint8_t symbols[256];
    std::copy_n(table->bits, 17, counts);
    std::copy_n(table->huffval, 256, symbols);
    return jpeg::HuffmanTable::build(kind, counts, symbols);
}

// The Huffman tables a scan uses, one DC and one AC per component.
struct ScanTables {
    std::array<std::optional<jpeg::HuffmanTable>, 3> dc, ac;
};

// The layout of a started decompression when the parallel decoder gives
// exactly what libjpeg would with the settings `decode` uses: one sequential
// Huffman scan of 8-bit grey, or YCbCr with 4:4:4, 4:2:2, 4:2:0 or 4:4:0
// chroma.
std::optional<jpeg::ScanLayout> parallel_layout(const jpeg_decompress_struct& cinfo, ScanTables& tables) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8 || cinfo.CCIR601_sampling ||
        !cinfo.do_fancy_upsampling || cinfo.dct_method != JDCT_ISLOW || cinfo.quantize_colors ||
        cinfo.scale_num != cinfo.scale_denom)
        return std::nullopt;
    const int n = cinfo.num_components;
    const bool grey = n == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.out_color_space == JCS_GRAYSCALE;
    const bool ycc = n == 3 && cinfo.jpeg_color_space == JCS_YCbCr && cinfo.out_color_space == JCS_RGB;
    if (!(grey || ycc) || cinfo.comps_in_scan != n || cinfo.Ss != 0 || cinfo.Se != DCTSIZE2 - 1 || cinfo.Ah != 0 ||
        cinfo.Al != 0)
        return std::nullopt;
    jpeg::ScanLayout layout;
    layout.width = int(cinfo.image_width);
    layout.height = int(cinfo.image_height);
    layout.components = n;
    layout.luma_h = cinfo.comp_info[0].h_samp_factor;
    layout.luma_v = cinfo.comp_info[0].v_samp_factor;
    layout.restart_interval = cinfo.restart_interval;
    const bool subsampled = layout.luma_h != 1 || layout.luma_v != 1;
    if (grey && subsampled) return std::nullopt;
    if (layout.luma_h > 2 || layout.luma_v > 2) return std::nullopt;
    // libjpeg replicates instead of interpolating chroma this narrow.
    if (layout.luma_h == 2 && (layout.width + 1) / 2 <= 2) return std::nullopt;
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        if (cinfo.cur_comp_info[c] != &component || !component.quant_table ||
            component.dc_tbl_no >= NUM_HUFF_TBLS || component.ac_tbl_no >= NUM_HUFF_TBLS)
            return std::nullopt;
        if (c > 0 && (component.h_samp_factor != 1 || component.v_samp_factor != 1)) return std::nullopt;
        auto& dc = tables.dc[std::size_t(c)];
        auto& ac = tables.ac[std::size_t(c)];
        dc = huffman_table(jpeg::HuffmanTable::Class::DC, cinfo.dc_huff_tbl_ptrs[component.dc_tbl_no]);
        ac = huffman_table(jpeg::HuffmanTable::Class::AC, cinfo.ac_huff_tbl_ptrs[component.ac_tbl_no]);
        if (!dc || !ac) return std::nullopt;
        layout.dc[std::size_t(c)] = &*dc;
        layout.ac[std::size_t(c)] = &*ac;
        for (int i = 0; i < DCTSIZE2; ++i) {
            // libjpeg multiplies by the value as a signed 16-bit number.
            const unsigned q = component.quant_table->quantval[i];
            if (q > 32767) return std::nullopt;
            layout.quant[std::size_t(c)][std::size_t(i)] = std::uint16_t(q);
        }
    }
    return layout;
}

int parallel_parts(jpeg::Decoder decoder, int parts, const jpeg_decompress_struct& cinfo) {
    if (decoder == jpeg::Decoder::LibjpegOnly) return 0;
    if (decoder == jpeg::Decoder::Parallel) return std::max(parts, 1);
    const int cores = thread_limit();
    const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
    const bool pays = cores >= kMinParallelCores && pixels >= kMinParallelPixels;
    return pays && jpeg::parallel_decoder_trusted() ? cores : 0;
}

// Decodes the scan of a started decompression into `image` on several cores.
// False, with the rows in an unknown state, where libjpeg must do it.
bool decode_in_parallel(const jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> after_sos,
                        RasterImage& image, int parts) {
    ScanTables tables;
    const std::optional<jpeg::ScanLayout> layout = parallel_layout(cinfo, tables);
    if (!layout) return false;
    const std::optional<jpeg::EntropyData> data = jpeg::read_entropy_data(after_sos, layout->restart_interval != 0);
    return data && jpeg::decode_scan_in_parallel(*layout, *data, image.mutable_row(0), image.stride(), parts);
}

// Reads the markers up to the first scan: the picture's mode (set as
// libjpeg's output), its stored size and its info.
FrameHeader read_markers(Decompressor& d, std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct& cinfo = d.cinfo();
    d.run([&] {
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
    });
    FrameHeader header;
    header.mode = output_mode(cinfo);
    checked_image_bytes(cinfo.image_width, cinfo.image_height, traits(header.mode).bytes_per_pixel, "JPEG image");
    header.size = {int(cinfo.image_width), int(cinfo.image_height)};
    InfoMap& info = header.info;

    JOCTET* icc = nullptr;
    unsigned int icc_size = 0;
    d.run([&] { jpeg_read_icc_profile(&cinfo, &icc, &icc_size); });
    const std::unique_ptr<JOCTET, decltype(&std::free)> icc_owner(icc, &std::free);
    if (icc) info["icc_profile"] = Bytes(icc, icc + icc_size);
    // Saved markers live only until jpeg_finish_decompress.
    const std::optional<Bytes> exif = exif_marker(cinfo);
    std::optional<NumberPair> dpi = jfif_dpi(cinfo);
    if (!dpi && exif) dpi = exif::resolution_dpi(*exif);
    if (dpi) info["dpi"] = *dpi;
    if (exif) info["exif"] = *exif;
    if (auto packet = xmp_marker(cinfo)) info["xmp"] = std::move(*packet);
    if (const JQUANT_TBL* luma = cinfo.quant_tbl_ptrs[0]) {
        std::array<std::uint16_t, DCTSIZE2> table;
        std::copy_n(luma->quantval, DCTSIZE2, table.begin());
        info["quality"] = std::int64_t{estimate_jpeg_quality(table)};
    }
    return header;
}

}  // namespace

RasterImage decode_jpeg(std::span<const std::uint8_t> bytes, Decoder decoder, int parts, bool* parallel_used) {
    Decompressor d(bytes.size());
    jpeg_decompress_struct& cinfo = d.cinfo();
    FrameHeader header = read_markers(d, bytes);
    const std::span<const std::uint8_t> after_sos =
        bytes.subspan(std::size_t(cinfo.src->next_input_byte - bytes.data()));
    const std::size_t image_bytes = std::size_t(header.size.width) * std::size_t(header.size.height) *
                                    std::size_t(traits(header.mode).bytes_per_pixel);
    // Progressive files keep every coefficient in memory beside the image;
    // libjpeg fails instead of allocating past what the limit leaves.
    cinfo.mem->max_memory_to_use = long(std::min<std::uint64_t>(limits().max_bytes - image_bytes, LONG_MAX));
    // Started before the picture is allocated, so that a file whose
    // coefficients cannot fit is refused before anything large exists.
    d.run([&] { jpeg_start_decompress(&cinfo); });

    RasterImage image(header.mode, header.size.width, header.size.height, RasterImage::Fill::Uninitialized);
    image.info() = std::move(header.info);
    std::uint8_t* const base = image.mutable_row(0);
    const std::size_t stride = image.stride();
    const int parallel = parallel_parts(decoder, parts, cinfo);
    const bool parallel_done = parallel > 0 && decode_in_parallel(cinfo, after_sos, image, parallel);
    if (parallel_used) *parallel_used = parallel_done;
    if (!parallel_done) d.run([&] {
        if (cinfo.output_components != image.bytes_per_pixel())
            fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "decoder gave an unexpected pixel layout");
        JSAMPROW rows[kRowsPerCall];
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, cinfo.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = base + (first + i) * stride;
            jpeg_read_scanlines(&cinfo, rows, count);
            report_rows(RowStage::Decoding, int(cinfo.output_scanline - first), int(cinfo.output_height));
        }
        jpeg_finish_decompress(&cinfo);
    });
    if (image.mode() == Mode::CMYK && cinfo.saw_Adobe_marker) invert(image);
    return upright_by_exif(std::move(image));
}

FrameHeader read_jpeg_header(std::span<const std::uint8_t> bytes) {
    Decompressor d(bytes.size());
    return upright_by_exif(read_markers(d, bytes));
}

namespace {

class JpegReader : public FrameReader {
public:
    explicit JpegReader(FileBytes bytes) : bytes_(std::move(bytes)) {}
    RasterImage read_frame(int n) override {
        check_frame(n);
        return jpeg::decode_jpeg(*bytes_, jpeg::Decoder::Automatic);
    }
    FrameHeader read_header(int n) override {
        check_frame(n);
        return jpeg::read_jpeg_header(*bytes_);
    }

private:
    static void check_frame(int n) {
        if (n != 0) throw EndOfFrames("JPEG: there is no frame " + std::to_string(n) + "; the file holds 1 frame");
    }

    FileBytes bytes_;
};

}  // namespace

std::unique_ptr<FrameReader> open(FileBytes bytes) { return std::make_unique<JpegReader>(std::move(bytes)); }

}  // namespace imaging::jpeg
