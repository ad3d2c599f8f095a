/*
 * Compresses a picture as horizontal bands in parallel, each a complete small JPEG from libjpeg,
 * and splices their entropy-coded data into one file with restart markers between.
 * encode_in_parallel turns away small pictures, fixes the band height, has sampled_tables build
 * one Huffman table set from some of the rows, and hands both to encode_in_bands. Only the first
 * band's headers reach the result, so the bands must agree in settings, tables and restart
 * interval. The pieces fit because a restart marker resets the DC prediction and starts on a byte
 * boundary, just as a new file's scan does.
 */
#include "imaging/codecs/jpeg/jpeg_parallel_encode.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "imaging/codecs/jpeg/jpeg_compressor.h"
#include "imaging/codecs/jpeg/jpeg_optimal_table.h"
#include "imaging/big_buffers.h"
#include "imaging/error.h"
#include "imaging/parallel.h"
#include "imaging/progress.h"

namespace imaging::jpeg {

namespace {

// A fixed number of bands, so that the file is the same on every machine:
// they fill 4, 5, 6, 10, 12 and 15 cores evenly.
constexpr int kBands = 60;
// Below this the bands' own overheads outweigh what the cores give.
constexpr std::uint64_t kMinPixels = 1 << 20;
constexpr int kMinMcuRows = 16;
// The sample for the tables: MCU rows whose number leaves this remainder.
constexpr int kSampleEvery = 8;
// Takes MCU rows 4, 12, 20 and so on, the middle of each group of eight; a picture of at least
// kMinMcuRows rows thus gives two or more.
constexpr int kSampleRow = kSampleEvery / 2;
// A restart interval is a 16-bit count of MCUs.
constexpr int kMaxRestartInterval = 65535;

// The MCU grid the settings give the picture.
struct McuGrid {
    int mcu_rows = 0;     // pixel rows in one MCU row
    int columns = 0;      // MCUs in one MCU row
    int total_rows = 0;   // MCU rows in the picture
};

// `rows` is the height of the piece being compressed, not the picture's. The colour space must be
// set before jpeg_set_defaults, which chooses the components from it, and set_up comes last so
// that the defaults do not overwrite its choices.
void start(jpeg_compress_struct& cinfo, const BandedPicture& picture, int rows) {
    cinfo.image_width = JDIMENSION(picture.image.width());
    cinfo.image_height = JDIMENSION(rows);
    cinfo.input_components = picture.image.bytes_per_pixel();
    cinfo.in_color_space = picture.colour_space;
    jpeg_set_defaults(&cinfo);
    picture.set_up(cinfo);
}

// Applies the settings to a handle that never starts compressing, just to read the sampling
// factors they lead to. With 2x2 luma sampling an MCU is 16 x 16 pixels, so 1000 pixels of width
// make (1000 + 15) / 16 = 63 columns.
McuGrid grid_of(const BandedPicture& picture) {
    Handle<jpeg_compress_struct> probe;
    jpeg_compress_struct& cinfo = probe.cinfo();
    probe.run([&] { start(cinfo, picture, picture.image.height()); });
    int h = 1, v = 1;
    // A scan of one component is not interleaved: its MCU is a single 8 x 8 block whatever
    // sampling factors are set.
    if (cinfo.num_components > 1)
        for (int c = 0; c < cinfo.num_components; ++c) {
            h = std::max(h, cinfo.comp_info[c].h_samp_factor);
            v = std::max(v, cinfo.comp_info[c].v_samp_factor);
        }
    const int width = h * DCTSIZE, height = v * DCTSIZE;
    return {height, (picture.image.width() + width - 1) / width, (picture.image.height() + height - 1) / height};
}

// Compresses `rows` of the picture as a file of their own; `adjust` runs
// after the picture's own settings, `markers` says whether the picture's
// markers are written.
Bytes compress_rows(const BandedPicture& picture, const std::vector<JSAMPROW>& rows, const CompressStep& adjust,
                    bool markers, const CompressStep& finished = {}) {
    MemorySink output;
    Compressor compressor(output);
    jpeg_compress_struct& cinfo = compressor.cinfo();
    compressor.write([&] {
        start(cinfo, picture, int(rows.size()));
        adjust(cinfo);
        // TRUE has libjpeg write all its tables, so each piece is a complete file.
        jpeg_start_compress(&cinfo, TRUE);
        if (markers) picture.write_markers(cinfo);
        while (cinfo.next_scanline < cinfo.image_height) {
            const JDIMENSION first = cinfo.next_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, cinfo.image_height - first);
            jpeg_write_scanlines(&cinfo, const_cast<JSAMPARRAY>(rows.data() + first), count);
        }
        jpeg_finish_compress(&cinfo);
        // Optimized Huffman tables exist only once compression has finished; they stay readable
        // until the handle is destroyed.
        if (finished) finished(cinfo);
    });
    return output.take();
}

std::vector<JSAMPROW> picture_rows(const RasterImage& image, int first, int count) {
    std::vector<JSAMPROW> rows(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) rows[std::size_t(i)] = const_cast<JSAMPROW>(image.const_row(first + i));  // only read
    return rows;
}

// Where the entropy-coded data of a file libjpeg wrote starts (after the
// first SOS segment), and where its frame header is.
struct FileLayout {
    // Zero means not found, as offset 0 is the start-of-image marker.
    std::size_t frame_header = 0;
    std::size_t scan_data = 0;
};

FileLayout layout_of(const Bytes& file) {
    FileLayout layout;
    std::size_t p = 2;
    while (p + 4 <= file.size() && file[p] == 0xFF) {
        const int marker = file[p + 1];
        const std::size_t length = std::size_t(file[p + 2]) << 8 | file[p + 3];
        if (marker == 0xC0 || marker == 0xC1) layout.frame_header = p;
        if (marker == 0xDA) {
            layout.scan_data = p + 2 + length;
            break;
        }
        // A segment's length counts its own two bytes but not the two of the marker.
        p += 2 + length;
    }
    // Progressive frames (0xC2) are not recorded above and so end here too. The last two bytes
    // must be the end-of-image marker, since joining cuts them off unseen.
    if (!layout.frame_header || !layout.scan_data || file.size() < layout.scan_data + 2 || file[file.size() - 2] != 0xFF ||
        file[file.size() - 1] != 0xD9)
        throw Error("JPEG: libjpeg wrote a band in an unexpected layout");
    return layout;
}

}  // namespace

// Rounds up so that about kBands bands cover the picture, then caps a band at 65535 MCUs, as its
// size becomes the restart interval. 188 MCU rows of 250 give min(4, 262) = 4 rows, hence 47
// bands; 8000 rows of 8000 are capped at 8 rows, hence 1000 bands.
int band_mcu_rows(int total_mcu_rows, int mcus_per_row) {
    const int rows = (total_mcu_rows + kBands - 1) / kBands;
    return std::max(1, std::min(rows, kMaxRestartInterval / std::max(mcus_per_row, 1)));
}

namespace {

// The file `head` up to its data, with the height `height`; then each
// band's data as `data(band)` gives it (and `done(band)` lets it go), a
// restart marker before every band but the first; then the image's end.
template <class Data, class Done>
Bytes joined(const Bytes& head, std::size_t bands, int height, const Data& data, const Done& done) {
    const FileLayout layout = layout_of(head);
    std::size_t size = layout.scan_data + 2;
    for (std::size_t band = 0; band < bands; ++band) size += data(band).size() + 2;
    Bytes out;
    out.reserve(size);
    advise_huge_pages(out);
    out.assign(head.begin(), head.begin() + std::ptrdiff_t(layout.scan_data));
    // The head states its own height, so the whole picture's replaces it, high byte first, after
    // marker, length and precision: 3000 becomes 11, 184.
    out[layout.frame_header + 5] = std::uint8_t(height >> 8);
    out[layout.frame_header + 6] = std::uint8_t(height);
    for (std::size_t band = 0; band < bands; ++band) {
        if (band > 0) {
            out.push_back(0xFF);
            // Restart markers count modulo 8: band 1 follows RST0, band 8 RST7 and band 9 RST0
            // again.
            out.push_back(std::uint8_t(JPEG_RST0 + (band - 1) % 8));
        }
        const std::span<const std::uint8_t> bytes = data(band);
        out.insert(out.end(), bytes.begin(), bytes.end());
        done(band);
    }
    out.push_back(0xFF);
    out.push_back(JPEG_EOI);
    return out;
}

}  // namespace

// Needs at least one file. Each layout is checked before any joining, and the starts are kept
// because `joined` asks for a band's data twice, for the size and for the copy.
Bytes joined_at_restarts(std::vector<Bytes>& files, int height) {
    std::vector<std::size_t> starts(files.size());
    for (std::size_t band = 0; band < files.size(); ++band) starts[band] = layout_of(files[band]).scan_data;
    return joined(
        files[0], files.size(), height,
        [&](std::size_t band) {
            return std::span<const std::uint8_t>(files[band]).subspan(starts[band], files[band].size() - 2 - starts[band]);
        },
        [&](std::size_t band) {
            // File 0 also serves as `head`, so it is left whole; the others are freed once copied.
            if (band > 0) Bytes().swap(files[band]);
        });
}

// Here the scans are bare entropy-coded data, without headers or end marker, while `head` must
// still be a complete file.
Bytes joined_at_restarts(const Bytes& head, std::vector<Bytes>& scans, int height) {
    return joined(
        head, scans.size(), height, [&](std::size_t band) { return std::span<const std::uint8_t>(scans[band]); },
        [&](std::size_t band) { Bytes().swap(scans[band]); });
}

SharedTables sampled_tables(const BandedPicture& picture, int band_mcu_rows) {
    const McuGrid grid = grid_of(picture);
    const int bands = (grid.total_rows + band_mcu_rows - 1) / band_mcu_rows;
    std::vector<std::array<JHUFF_TBL, 4>> found(static_cast<std::size_t>(bands));
    // Not vector<bool>, whose packed bits would make threads writing neighbouring bands race.
    std::vector<char> sampled(static_cast<std::size_t>(bands), 0);  // written by the bands' threads
    parallel_for(std::size_t(bands), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; ++band) {
            std::vector<JSAMPROW> rows;
            const int first_row = int(band) * band_mcu_rows;
            const int end_row = std::min(first_row + band_mcu_rows, grid.total_rows);
            for (int r = first_row; r < end_row; ++r) {
                if (r % kSampleEvery != kSampleRow) continue;
                const int top = r * grid.mcu_rows;
                // Only the picture's last MCU row can be short, and it comes last in its band, so
                // the stacked rows stay aligned to MCUs.
                const std::vector<JSAMPROW> mcu_row =
                    picture_rows(picture.image, top, std::min(grid.mcu_rows, picture.image.height() - top));
                rows.insert(rows.end(), mcu_row.begin(), mcu_row.end());
            }
            if (rows.empty()) continue;
            auto& tables = found[band];
            compress_rows(
                picture, rows, [](jpeg_compress_struct& cinfo) { cinfo.optimize_coding = TRUE; }, false,
                [&tables](jpeg_compress_struct& cinfo) {
                    for (int i = 0; i < 2; ++i) {
                        // Slots 0 and 1 hold DC tables, 2 and 3 AC tables. A slot left unset stays
                        // all zero and adds no counts.
                        if (cinfo.dc_huff_tbl_ptrs[i]) tables[std::size_t(i)] = *cinfo.dc_huff_tbl_ptrs[i];
                        if (cinfo.ac_huff_tbl_ptrs[i]) tables[std::size_t(2 + i)] = *cinfo.ac_huff_tbl_ptrs[i];
                    }
                });
            sampled[band] = 1;
        }
    });
    SharedTables shared;
    for (std::size_t i = 0; i < 2; ++i) {
        SymbolCounts dc{}, ac{};
        for (std::size_t band = 0; band < found.size(); ++band) {
            if (!sampled[band]) continue;
            // Bands weigh the same however many rows they sampled; a 2-bit code counts 2^14 =
            // 16384 in each.
            add_code_lengths(found[band][i], 1, dc);
            add_code_lengths(found[band][2 + i], 1, ac);
        }
        // Rows outside the sample may need symbols it never showed, and libjpeg cannot code a
        // symbol without a code.
        add_every_symbol(dc, ac);
        shared.dc[i] = optimal_table(dc);
        shared.ac[i] = optimal_table(ac);
    }
    return shared;
}

// `band_mcu_rows` times the grid's columns must not pass 65535. The picture's set_up runs for
// several bands at once, so it must not change shared state.
Bytes encode_in_bands(const BandedPicture& picture, const SharedTables& tables, int band_mcu_rows) {
    const McuGrid grid = grid_of(picture);
    const int bands = (grid.total_rows + band_mcu_rows - 1) / band_mcu_rows;
    const int height = picture.image.height();
    std::vector<Bytes> files(static_cast<std::size_t>(bands));
    parallel_for(std::size_t(bands), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; ++band) {
            const int top = int(band) * band_mcu_rows * grid.mcu_rows;
            // With 16-pixel MCU rows, 4 to a band, a height of 3000 gives bands of 64 rows and a
            // last one of 56.
            const int rows = std::min(band_mcu_rows * grid.mcu_rows, height - top);
            files[band] = compress_rows(
                picture, picture_rows(picture.image, top, rows),
                [&](jpeg_compress_struct& cinfo) {
                    cinfo.optimize_coding = FALSE;
                    // Exactly one full band, so libjpeg puts no restart marker inside a band's
                    // data, and the first band's header states the spacing of the joined file.
                    cinfo.restart_interval = unsigned(band_mcu_rows * grid.columns);
                    for (std::size_t i = 0; i < 2; ++i) {
                        if (cinfo.dc_huff_tbl_ptrs[i]) *cinfo.dc_huff_tbl_ptrs[i] = tables.dc[i];
                        if (cinfo.ac_huff_tbl_ptrs[i]) *cinfo.ac_huff_tbl_ptrs[i] = tables.ac[i];
                    }
                },
                band == 0);
            report_rows(RowStage::Encoding, rows, height);
        }
    });

    return joined_at_restarts(files, height);
}

// Returns nothing for a picture too small to gain, leaving it to the caller. The pixel test comes
// first as it needs no libjpeg handle; a wide, low picture can pass it and still have too few MCU
// rows.
std::optional<Bytes> encode_in_parallel(const BandedPicture& picture) {
    const RasterImage& image = picture.image;
    if (std::uint64_t(image.width()) * std::uint64_t(image.height()) < kMinPixels) return std::nullopt;
    const McuGrid grid = grid_of(picture);
    if (grid.total_rows < kMinMcuRows) return std::nullopt;
    const int band_rows = band_mcu_rows(grid.total_rows, grid.columns);
    return encode_in_bands(picture, sampled_tables(picture, band_rows), band_rows);
}

}  // namespace imaging::jpeg
