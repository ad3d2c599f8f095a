// libFuzzer harness: lossless JPEG transforms of any bytes. A file the
// transform takes must come out as one libjpeg decodes, of the size the steps
// give; one it refuses or fails on stops nothing. The parallel decoder's
// coefficients must be libjpeg's wherever it takes the scan.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include <jpeglib.h>

#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/codecs/jpeg/jpeg_decompressor.h"
#include "imaging/codecs/jpeg/jpeg_scan_layout.h"
#include "imaging/codecs/jpeg/jpeg_transform.h"
#include "imaging/codecs/jpeg/parallel/jpeg_entropy.h"
#include "imaging/error.h"
#include "imaging/image.h"
#include "jpeg_fuzz_limits.h"

namespace {

using Blocks = std::vector<std::vector<JCOEF>>;

// Each component's blocks, by libjpeg or (parts > 0) by the parallel
// decoder; absent where either fails or the parallel decoder does not take
// the scan.
std::optional<Blocks> coefficients(std::span<const std::uint8_t> bytes, int parts) {
    imaging::jpeg::Decompressor d(bytes.size());
    jpeg_decompress_struct& cinfo = d.cinfo();
    Blocks out;
    std::vector<std::size_t> columns, rows;
    try {
        d.run([&] {
            jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
            jpeg_read_header(&cinfo, TRUE);
        });
        // Checked before the block buffers are made, since a header can claim a size its bytes
        // never back. The product is taken in 64 bits, and under the harness limit of 16,000,000 a
        // 5000 x 4000 header is turned away here.
        if (std::uint64_t(cinfo.image_width) * cinfo.image_height > imaging::limits().max_pixels) return std::nullopt;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            // Rounds a block count up to a multiple of the sampling factor, because interleaved
            // scans also code padding blocks at the edges: 5 blocks at factor 2 become 6. Both
            // decoders fill buffers of this shape, so whole vectors can be compared.
            const auto up = [](unsigned n, int m) { return (std::size_t(n) + std::size_t(m) - 1) / std::size_t(m) * std::size_t(m); };
            columns.push_back(up(component.width_in_blocks, component.h_samp_factor));
            rows.push_back(up(component.height_in_blocks, component.v_samp_factor));
            out.emplace_back(columns.back() * rows.back() * 64);
        }
        if (parts > 0) {
            imaging::jpeg::ScanTables tables;
            const auto layout = imaging::jpeg::parallel_layout(cinfo, tables);
            if (!layout) return std::nullopt;
            // After the header is read, libjpeg's source pointer stands just past the scan header,
            // still inside `bytes`, so the difference is the offset of the entropy-coded data.
            const auto data = imaging::jpeg::read_entropy_data(
                bytes.subspan(std::size_t(cinfo.src->next_input_byte - bytes.data())), cinfo.restart_interval != 0);
            if (!data) return std::nullopt;
            imaging::jpeg::CoefficientRows starts;
            // One pointer per block row, straight into `out`; its vectors must not be resized from
            // here on.
            for (std::size_t c = 0; c < out.size(); ++c)
                for (std::size_t r = 0; r < rows[c]; ++r) starts[c].push_back(out[c].data() + r * columns[c] * 64);
            if (!imaging::jpeg::decode_coefficients_in_parallel(*layout, *data, starts, parts)) return std::nullopt;
            return out;
        }
        jvirt_barray_ptr* arrays = nullptr;
        // The arrays belong to the decompressor's memory manager and go with it, so the blocks are
        // copied out below.
        d.run([&] { arrays = jpeg_read_coefficients(&cinfo); });
        for (std::size_t c = 0; c < out.size(); ++c)
            for (std::size_t r = 0; r < rows[c]; ++r)
                d.run([&] {
                    // One block row at a time, for reading only; a row's blocks lie side by side,
                    // so a single copy takes them all.
                    JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                    arrays[c], JDIMENSION(r), 1, FALSE);
                    std::copy_n(row[0][0], columns[c] * 64, out[c].data() + r * columns[c] * 64);
                });
    } catch (const imaging::Error&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const int parts = 2 + int(size % 7);
    const std::optional<Blocks> parallel = coefficients(bytes, parts);
    if (parallel) {
        // libjpeg runs a second time only when the parallel decoder gave a result; if libjpeg
        // itself fails, there is nothing to compare.
        const std::optional<Blocks> alone = coefficients(bytes, 0);
        if (alone && *alone != *parallel) __builtin_trap();
    }
    // The input's length picks the steps, so a given input repeats exactly: 100 bytes give Turn{5}
    // and a box of 52 x 20. The box comes last, so it alone sets the size expected below.
    const imaging::jpeg::LosslessStep steps[] = {imaging::jpeg::Turn{1 + int(size % 8)},
                                                 imaging::Box{0, 0, 16 + int(size % 64), 16 + int(size % 48)}};
    std::optional<imaging::Bytes> out;
    try {
        out = imaging::jpeg::transform_losslessly(bytes, steps, std::nullopt);
    } catch (const imaging::Error&) {
        return 0;
    }
    if (!out) return 0;
    try {
        const imaging::RasterImage image = imaging::jpeg::decode_jpeg(*out, imaging::jpeg::Decoder::LibjpegOnly);
        // Repeats the box's formulas, so the two must change together.
        if (image.width() != 16 + int(size % 64) || image.height() != 16 + int(size % 48)) __builtin_trap();
    } catch (const imaging::Error&) {
        // A decoding error counts as a failure here, unlike above, because these bytes were
        // written by the transform.
        __builtin_trap();
    }
    return 0;
}
