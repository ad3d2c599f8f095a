/*
 * Decides whether a JPEG scan can go to the parallel decoder, and translates libjpeg's view of it
 * into the layout that decoder works from. A scan is refused, by an absent result, as soon as one
 * of its properties falls outside what the decoder reproduces, and the caller then uses libjpeg.
 * The Huffman tables are built into storage the caller owns, and the layout only points at them,
 * so that storage must outlive it. Whether splitting is worth the threads is a separate question,
 * answered from the pixel count and the thread limit.
 */
#include "imaging/codecs/jpeg/jpeg_scan_layout.h"

#include <algorithm>
#include <cstdint>

#include "imaging/parallel.h"

namespace imaging::jpeg {

namespace {

// 1,048,576 pixels, a picture of 1024 x 1024.
constexpr std::uint64_t kMinParallelPixels = 1 << 20;
constexpr int kMinParallelCores = 3;

// Absent when the file never defined the slot or when the counts and symbols do not build into a
// table; either way the scan is refused.
std::optional<HuffmanTable> huffman_table(HuffmanTable::Class kind, const JHUFF_TBL* table) {
    if (!table) return std::nullopt;
    std::uint8_t counts[17];
    std::uint8_t symbols[256];
    std::copy_n(table->bits, 17, counts);
    std::copy_n(table->huffval, 256, symbols);
    return HuffmanTable::build(kind, counts, symbols);
}

}  // namespace

std::optional<ScanLayout> parallel_layout(const jpeg_decompress_struct& cinfo, ScanTables& tables) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8 || cinfo.CCIR601_sampling ||
        !cinfo.do_fancy_upsampling || cinfo.dct_method != JDCT_ISLOW || cinfo.quantize_colors ||
        cinfo.scale_num != cinfo.scale_denom)
        return std::nullopt;
    const int n = cinfo.num_components;
    const bool grey = n == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.out_color_space == JCS_GRAYSCALE;
    const bool ycc = n == 3 && cinfo.jpeg_color_space == JCS_YCbCr && cinfo.out_color_space == JCS_RGB;
    // The scan must hold all components, all 64 coefficients (0 to 63) and their full precision; a
    // file that spreads its components over several scans is refused here.
    if (!(grey || ycc) || cinfo.comps_in_scan != n || cinfo.Ss != 0 || cinfo.Se != DCTSIZE2 - 1 || cinfo.Ah != 0 ||
        cinfo.Al != 0)
        return std::nullopt;
    ScanLayout layout;
    layout.width = int(cinfo.image_width);
    layout.height = int(cinfo.image_height);
    layout.components = n;
    layout.luma_h = cinfo.comp_info[0].h_samp_factor;
    layout.luma_v = cinfo.comp_info[0].v_samp_factor;
    layout.restart_interval = cinfo.restart_interval;
    const bool subsampled = layout.luma_h != 1 || layout.luma_v != 1;
    if (grey && subsampled) return std::nullopt;
    // With chroma fixed at 1x1 below, luma factors of 1 or 2 leave exactly the four colour
    // layouts.
    if (layout.luma_h > 2 || layout.luma_v > 2) return std::nullopt;
    // libjpeg replicates instead of interpolating chroma this narrow.
    if (layout.luma_h == 2 && (layout.width + 1) / 2 <= 2) return std::nullopt;
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        // libjpeg latches the table a component names when its scan starts.
        const JQUANT_TBL* quant =
            component.quant_table ? component.quant_table
                                  : component.quant_tbl_no < NUM_QUANT_TBLS ? cinfo.quant_tbl_ptrs[component.quant_tbl_no] : nullptr;
        // The scan must list its components in the frame's order, since the layout numbers them by
        // position.
        if (cinfo.cur_comp_info[c] != &component || !quant ||
            component.dc_tbl_no >= NUM_HUFF_TBLS || component.ac_tbl_no >= NUM_HUFF_TBLS)
            return std::nullopt;
        if (c > 0 && (component.h_samp_factor != 1 || component.v_samp_factor != 1)) return std::nullopt;
        auto& dc = tables.dc[std::size_t(c)];
        auto& ac = tables.ac[std::size_t(c)];
        dc = huffman_table(HuffmanTable::Class::DC, cinfo.dc_huff_tbl_ptrs[component.dc_tbl_no]);
        ac = huffman_table(HuffmanTable::Class::AC, cinfo.ac_huff_tbl_ptrs[component.ac_tbl_no]);
        if (!dc || !ac) return std::nullopt;
        // Points into the caller's optional, so refilling `tables` for another scan invalidates
        // this layout.
        layout.dc[std::size_t(c)] = &*dc;
        layout.ac[std::size_t(c)] = &*ac;
        for (int i = 0; i < DCTSIZE2; ++i) {
            // libjpeg multiplies by the value as a signed 16-bit number.
            const unsigned q = quant->quantval[i];
            if (q > 32767) return std::nullopt;
            layout.quant[std::size_t(c)][std::size_t(i)] = std::uint16_t(q);
        }
    }
    return layout;
}

bool parallel_decode_pays(const jpeg_decompress_struct& cinfo) {
    const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
    return thread_limit() >= kMinParallelCores && pixels >= kMinParallelPixels;
}

}  // namespace imaging::jpeg
