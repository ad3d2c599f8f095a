// Lossless transforms on a file's DCT coefficients. Where the parallel
// decoder takes the file, the source's coefficients are never held whole
// (144 MB for 24 MP at 4:4:4): the scan is indexed by the decoder's state at
// every MCU (McuIndex), and each MCU is decoded where a band needs it,
// straight into the turned block's order. Else jpeg_read_coefficients reads
// them into libjpeg's arrays. Every block of the output is made from the one
// source block it shows; the output has the source's quantisation tables
// and Huffman tables made for a sample of its blocks' symbols, and its data
// is coded here (jpeg_scan_writer.h) in bands of MCU rows on the cores,
// joined at restart markers (jpeg_parallel_encode.h) under headers libjpeg
// writes for the same settings.
//
// The block grid of the output starts at its top-left corner. A block moves
// whole only when the source corner that becomes that top-left lies on the
// source's grid of iMCUs (the largest block the sampling makes: 8 pixels
// times the largest sampling factor); the other three sides may cut blocks,
// since what lies past them is never shown. Inside a block, a transpose
// swaps the coefficients' two frequencies, and a mirror negates the odd
// frequencies along its axis.
#include "imaging/codecs/jpeg/jpeg_transform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/codecs/exif.h"
#include "imaging/codecs/jpeg/jpeg_compressor.h"
#include "imaging/codecs/jpeg/jpeg_decompressor.h"
#include "imaging/codecs/jpeg/jpeg_density.h"
#include "imaging/codecs/jpeg/jpeg_optimal_table.h"
#include "imaging/codecs/jpeg/jpeg_parallel_encode.h"
#include "imaging/codecs/jpeg/jpeg_scan_layout.h"
#include "imaging/codecs/jpeg/jpeg_scan_writer.h"
#include "imaging/codecs/jpeg/parallel/jpeg_entropy.h"
#include "imaging/codecs/jpeg/parallel/jpeg_zigzag.h"
#include "imaging/image.h"
#include "imaging/parallel.h"

namespace imaging::jpeg {

namespace {

// The block rows whose symbols choose the Huffman tables: one in this many.
constexpr int kCountEvery = 4;
// The pieces the scan is indexed in, for each thread: a thread slowed by
// other work takes fewer of them (a piece costs only a few MCUs more).
constexpr int kPartsPerThread = 4;

// A turn as three moves made in order: transpose ((x, y) -> (y, x)), mirror
// left-right, mirror top-bottom.
struct Moves {
    bool transpose = false;
    bool mirror_x = false;
    bool mirror_y = false;
};

Moves moves_of(Turn turn) {
    switch (turn.orientation) {
        case 2: return {false, true, false};
        case 3: return {false, true, true};
        case 4: return {false, false, true};
        case 5: return {true, false, false};
        case 6: return {true, true, false};
        case 7: return {true, true, true};
        case 8: return {true, false, true};
        default: return {};
    }
}

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// Where pixel `p` of a width x height picture goes.
Point moved(Moves moves, Point p, int width, int height) {
    if (moves.transpose) {
        std::swap(p.x, p.y);
        std::swap(width, height);
    }
    if (moves.mirror_x) p.x = width - 1 - p.x;
    if (moves.mirror_y) p.y = height - 1 - p.y;
    return p;
}

int box_width(const Box& box) { return box.right - box.left; }
int box_height(const Box& box) { return box.bottom - box.top; }

// The output: the source's pixels inside `kept` (source coordinates), moved
// by `turn`.
struct Plan {
    Turn turn;
    Box kept;
};

// `crop` (in the coordinates of what `plan` makes) as a box of the source;
// absent when it is empty or reaches outside the picture.
std::optional<Box> kept_by(const Plan& plan, const Box& crop) {
    const Moves moves = moves_of(plan.turn);
    const int width = moves.transpose ? box_height(plan.kept) : box_width(plan.kept);
    const int height = moves.transpose ? box_width(plan.kept) : box_height(plan.kept);
    if (crop.left < 0 || crop.top < 0 || crop.right > width || crop.bottom > height || crop.left >= crop.right ||
        crop.top >= crop.bottom)
        return std::nullopt;
    Box box = crop;
    if (moves.mirror_x) box.left = width - crop.right, box.right = width - crop.left;
    if (moves.mirror_y) box.top = height - crop.bottom, box.bottom = height - crop.top;
    if (moves.transpose) box = {box.top, box.left, box.bottom, box.right};
    return Box{plan.kept.left + box.left, plan.kept.top + box.top, plan.kept.left + box.right,
               plan.kept.top + box.bottom};
}

std::optional<Plan> plan_of(int width, int height, Turn upright, std::span<const LosslessStep> steps) {
    Plan plan{upright, {0, 0, width, height}};
    for (const LosslessStep& step : steps) {
        if (const Turn* turn = std::get_if<Turn>(&step)) {
            plan.turn = then(plan.turn, *turn);
        } else if (const std::optional<Box> kept = kept_by(plan, std::get<Box>(step))) {
            plan.kept = *kept;
        } else {
            return std::nullopt;
        }
    }
    return plan;
}

// For one component: where the output's blocks come from. The source's
// block columns run from `origin_column` (backwards when `reversed_x`), its
// rows likewise; with a transpose the output's columns walk the source's rows.
struct BlockMap {
    Moves moves;
    bool reversed_x = false;  // the source's x axis runs backwards in the output
    bool reversed_y = false;
    int origin_column = 0;
    int origin_row = 0;

    Point source_of(int column, int row) const {
        const int u = moves.transpose ? row : column;
        const int v = moves.transpose ? column : row;
        return {reversed_x ? origin_column - 1 - u : origin_column + u,
                reversed_y ? origin_row - 1 - v : origin_row + v};
    }
};

// Each coefficient of an output block in zigzag order: the source
// coefficient it is (in natural order), and whether it is negated.
struct BlockShuffle {
    std::array<std::uint8_t, DCTSIZE2> from{};
    std::array<JCOEF, DCTSIZE2> negate{};  // -1 where negated, else 0

    explicit BlockShuffle(Moves moves) {
        for (std::size_t k = 0; k < DCTSIZE2; ++k) {
            const int u = kNaturalOrder[k] % DCTSIZE, v = kNaturalOrder[k] / DCTSIZE;
            from[k] = std::uint8_t(moves.transpose ? u * DCTSIZE + v : kNaturalOrder[k]);
            negate[k] = JCOEF((moves.mirror_x && u % 2 == 1) != (moves.mirror_y && v % 2 == 1) ? -1 : 0);
        }
    }

    void zigzag_of(const JCOEF* source, JCOEF* zigzag) const {
        for (std::size_t k = 0; k < DCTSIZE2; ++k) zigzag[k] = JCOEF((source[from[k]] ^ negate[k]) - negate[k]);
    }

    // The same for a decoder that reads the source block in its zigzag
    // order: where each coefficient it reads goes.
    CoefficientPlaces places() const {
        CoefficientPlaces places;
        for (std::size_t k = 0; k < DCTSIZE2; ++k)
            for (std::size_t j = 0; j < DCTSIZE2; ++j)
                if (from[j] == kNaturalOrder[k]) places.index[k] = std::uint8_t(j), places.negate[k] = negate[j];
        return places;
    }
};

// One component's blocks as rows of a virtual array. libjpeg-turbo keeps
// every virtual array wholly in memory (it has no backing store), so a
// row's address stays valid once it has been handed out.
struct BlockRows {
    std::vector<JBLOCKROW> rows;
};

int round_up(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// A reader of the source's blocks, one for each thread, gives the block at
// a place of the source's grid as the output holds it: in zigzag order,
// turned. These from libjpeg's arrays.
class ArrayBlocks {
public:
    ArrayBlocks(const std::array<BlockRows, MAX_COMPONENTS>& components, const BlockShuffle& shuffle)
        : components_(components), shuffle_(shuffle) {}
    const JCOEF* at(int component, Point block) {
        shuffle_.zigzag_of(components_[std::size_t(component)].rows[std::size_t(block.y)][block.x], block_.data());
        return block_.data();
    }
    bool failed() const { return false; }

private:
    const std::array<BlockRows, MAX_COMPONENTS>& components_;
    const BlockShuffle& shuffle_;
    std::array<JCOEF, DCTSIZE2> block_{};
};

// These decoded from the scan an MCU at a time, the last one kept. The
// blocks of an MCU that does not decode read as zeros, and failed() says so.
class IndexedBlocks {
public:
    IndexedBlocks(const McuIndex& index, const ScanLayout& layout, const CoefficientPlaces& places)
        : index_(index), places_(places), luma_h_(layout.luma_h), luma_v_(layout.luma_v),
          mcus_per_row_((layout.width + DCTSIZE * layout.luma_h - 1) / (DCTSIZE * layout.luma_h)),
          blocks_(std::size_t(DCTSIZE2 * index.blocks_in_mcu())) {}

    const JCOEF* at(int component, Point block) {
        const bool luma = component == 0;
        const int h = luma ? luma_h_ : 1, v = luma ? luma_v_ : 1;
        const auto mcu = std::uint32_t(block.y / v) * std::uint32_t(mcus_per_row_) + std::uint32_t(block.x / h);
        if (mcu != decoded_) {
            decoded_ = mcu;
            if (!index_.decode(mcu, blocks_.data(), places_)) {
                failed_ = true;
                std::fill(blocks_.begin(), blocks_.end(), JCOEF(0));
            }
        }
        const int b = luma ? block.y % v * h + block.x % h : luma_h_ * luma_v_ + component - 1;
        return blocks_.data() + DCTSIZE2 * b;
    }
    bool failed() const { return failed_; }

private:
    const McuIndex& index_;
    const CoefficientPlaces& places_;
    int luma_h_, luma_v_, mcus_per_row_;
    std::vector<JCOEF> blocks_;
    std::uint32_t decoded_ = UINT32_MAX;
    bool failed_ = false;
};

// A component's sampling in the output, and the blocks of a row that hold
// the picture, as jpeg_write_coefficients will compute them.
struct ComponentSize {
    int h = 1;
    int v = 1;
    int width_in_blocks = 0;
};

jpeg_saved_marker_ptr exif_marker_of(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) return m;
    return nullptr;
}

bool starts_with(jpeg_saved_marker_ptr marker, const char* tag, std::size_t length) {
    return marker->data_length >= length && std::memcmp(marker->data, tag, length) == 0;
}

void transpose_quant_tables(jpeg_compress_struct& cinfo) {
    for (JQUANT_TBL* table : cinfo.quant_tbl_ptrs) {
        if (!table) continue;
        for (int v = 0; v < DCTSIZE; ++v)
            for (int u = v + 1; u < DCTSIZE; ++u) std::swap(table->quantval[v * DCTSIZE + u], table->quantval[u * DCTSIZE + v]);
    }
}

bool layout_supported(const jpeg_decompress_struct& cinfo) {
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: return cinfo.num_components == 1;
        case JCS_RGB:
        case JCS_YCbCr: return cinfo.num_components == 3;
        case JCS_CMYK:
        case JCS_YCCK: return cinfo.num_components == 4;
        default: return false;
    }
}

// The symbols one band's blocks hold, per table (luma, chroma).
struct BandSymbols {
    std::array<SymbolCounts, 2> dc{}, ac{};
};

// The source's APPn and COM markers, but for the JFIF and Adobe markers
// libjpeg writes itself, and with the EXIF block as the output needs it.
void write_markers(const jpeg_decompress_struct& src, jpeg_compress_struct& dst, jpeg_saved_marker_ptr exif,
                   const std::optional<Bytes>& exif_out) {
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
        if (dst.write_JFIF_header && m->marker == JPEG_APP0 && starts_with(m, "JFIF", 5)) continue;
        if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && starts_with(m, "Adobe", 5)) continue;
        if (m == exif)
            jpeg_write_marker(&dst, m->marker, exif_out->data(), unsigned(exif_out->size()));
        else
            jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    }
}


// The source's blocks read by libjpeg into its own arrays, which count
// against the memory limit.
void read_blocks(Decompressor& d, std::array<BlockRows, MAX_COMPONENTS>& in) {
    jpeg_decompress_struct& src = d.cinfo();
    src.mem->max_memory_to_use = long(std::min<std::uint64_t>(limits().max_bytes, LONG_MAX));
    jvirt_barray_ptr* arrays = nullptr;
    d.run([&] { arrays = jpeg_read_coefficients(&src); });
    const auto owner = reinterpret_cast<j_common_ptr>(&src);
    for (int c = 0; c < src.num_components; ++c) {
        const jpeg_component_info& component = src.comp_info[c];
        std::vector<JBLOCKROW>& rows = in[std::size_t(c)].rows;
        rows.resize(std::size_t(round_up(int(component.height_in_blocks), component.v_samp_factor)));
        d.run([&] {
            for (std::size_t r = 0; r < rows.size(); ++r)
                rows[r] = owner->mem->access_virt_barray(owner, arrays[c], JDIMENSION(r), 1, FALSE)[0];
        });
    }
}

// What the bands of the output came to.
struct Bands {
    std::vector<Bytes> data;
    bool uncodable = false;   // a block baseline coding does not hold
    bool unreadable = false;  // the source's data did not decode
};

// The output's scan: its blocks, each from the one source block it shows,
// coded in bands of MCU rows on the cores with Huffman tables made for the
// symbols of a sample of its blocks.
class TurnedScan {
public:
    TurnedScan(jpeg_decompress_struct& src, const Plan& plan, Point corner)
        : src_(src), moves_(moves_of(plan.turn)), shuffle_(moves_) {
        const bool reversed_x = moves_.transpose ? moves_.mirror_y : moves_.mirror_x;
        const bool reversed_y = moves_.transpose ? moves_.mirror_x : moves_.mirror_y;
        // A single component is coded in blocks of 8 whatever its sampling says.
        single_ = src.num_components == 1;
        const int max_h = single_ ? 1 : src.max_h_samp_factor, max_v = single_ ? 1 : src.max_v_samp_factor;
        width_ = moves_.transpose ? box_height(plan.kept) : box_width(plan.kept);
        height_ = moves_.transpose ? box_width(plan.kept) : box_height(plan.kept);
        const int out_max_h = moves_.transpose ? src.max_v_samp_factor : src.max_h_samp_factor;
        out_max_v_ = moves_.transpose ? src.max_h_samp_factor : src.max_v_samp_factor;
        for (int c = 0; c < src.num_components; ++c) {
            const jpeg_component_info& component = src.comp_info[c];
            const auto i = std::size_t(c);
            const int h = single_ ? 1 : component.h_samp_factor, v = single_ ? 1 : component.v_samp_factor;
            maps_[i] = {moves_, reversed_x, reversed_y, corner.x / (DCTSIZE * max_h) * h, corner.y / (DCTSIZE * max_v) * v};
            ComponentSize& size = sizes_[i];
            size.h = moves_.transpose ? component.v_samp_factor : component.h_samp_factor;
            size.v = moves_.transpose ? component.h_samp_factor : component.v_samp_factor;
            size.width_in_blocks = int((long(width_) * size.h + DCTSIZE * out_max_h - 1) / (DCTSIZE * out_max_h));
        }
        mcu_width_ = DCTSIZE * (single_ ? 1 : out_max_h);
        mcu_height_ = DCTSIZE * (single_ ? 1 : out_max_v_);
        mcus_per_row_ = (width_ + mcu_width_ - 1) / mcu_width_;
        const int mcu_rows = (height_ + mcu_height_ - 1) / mcu_height_;
        band_rows_ = band_mcu_rows(mcu_rows, mcus_per_row_);
        band_count_ = (mcu_rows + band_rows_ - 1) / band_rows_;
    }

    int height() const { return height_; }
    const BlockShuffle& shuffle() const { return shuffle_; }

    // The bands' data, each block read by a reader new_reader() makes for
    // the thread (ArrayBlocks or IndexedBlocks).
    template <class NewReader>
    Bands write(const NewReader& new_reader) {
        std::vector<BandSymbols> symbols(static_cast<std::size_t>(band_count_));
        std::atomic<bool> unreadable = false;
        parallel_for(symbols.size(), 1, [&](std::size_t first, std::size_t last) {
            auto reader = new_reader();
            for (std::size_t b = first; b < last; ++b) count_band(int(b), reader, symbols[b]);
            if (reader.failed()) unreadable = true;
        });
        if (unreadable) return {{}, false, true};
        for (std::size_t t = 0; t < 2; ++t) {
            SymbolCounts dc{}, ac{};
            for (const BandSymbols& band : symbols)
                for (std::size_t s = 0; s < dc.size(); ++s) dc[s] += band.dc[t][s], ac[s] += band.ac[t][s];
            add_every_symbol(dc, ac);
            dc_tables_[t] = optimal_table(dc);
            ac_tables_[t] = optimal_table(ac);
            dc_codes_[t] = HuffmanCodes::of(dc_tables_[t]);
            ac_codes_[t] = HuffmanCodes::of(ac_tables_[t]);
        }
        Bands bands{std::vector<Bytes>(std::size_t(band_count_))};
        std::atomic<bool> uncodable = false;
        parallel_for(bands.data.size(), 1, [&](std::size_t first, std::size_t last) {
            auto reader = new_reader();
            for (std::size_t b = first; b < last && !uncodable; ++b)
                if (!code_band(int(b), reader, bands.data[b])) uncodable = true;
            if (reader.failed()) unreadable = true;
        });
        bands.uncodable = uncodable;
        bands.unreadable = unreadable;
        return bands;
    }

    // A file libjpeg writes with the output's settings, markers, restart
    // interval and tables, for its headers: one MCU row of zeros high.
    Bytes headers(const std::optional<NumberPair>& dpi, jpeg_saved_marker_ptr exif,
                  const std::optional<Bytes>& exif_out) const {
        MemorySink output;
        Compressor compressor(output);
        jpeg_compress_struct& dst = compressor.cinfo();
        const int height = std::min(height_, mcu_height_);
        compressor.write([&] {
            jpeg_copy_critical_parameters(&src_, &dst);
            dst.image_width = JDIMENSION(width_);
            dst.image_height = JDIMENSION(height);
            for (int c = 0; c < dst.num_components; ++c) {
                dst.comp_info[c].h_samp_factor = sizes_[std::size_t(c)].h;
                dst.comp_info[c].v_samp_factor = sizes_[std::size_t(c)].v;
            }
            if (moves_.transpose) {
                transpose_quant_tables(dst);
                std::swap(dst.X_density, dst.Y_density);
            }
            if (dpi) set_jfif_density(dst, *dpi);
            // CMYK without Adobe's marker is not inverted, and must stay so.
            if (src_.jpeg_color_space == JCS_CMYK) dst.write_Adobe_marker = src_.saw_Adobe_marker;
            if (band_count_ > 1) dst.restart_interval = unsigned(band_rows_ * mcus_per_row_);
            for (std::size_t t = 0; t < 2; ++t) {
                *dst.dc_huff_tbl_ptrs[t] = dc_tables_[t];
                *dst.ac_huff_tbl_ptrs[t] = ac_tables_[t];
            }
            std::array<jvirt_barray_ptr, MAX_COMPONENTS> arrays{};
            for (int c = 0; c < dst.num_components; ++c) {
                const ComponentSize& size = sizes_[std::size_t(c)];
                arrays[std::size_t(c)] = dst.mem->request_virt_barray(
                    reinterpret_cast<j_common_ptr>(&dst), JPOOL_IMAGE, TRUE, JDIMENSION(round_up(size.width_in_blocks, size.h)),
                    JDIMENSION(round_up(used_rows(c, height), size.v)), JDIMENSION(size.v));
            }
            jpeg_write_coefficients(&dst, arrays.data());
            write_markers(src_, dst, exif, exif_out);
            jpeg_finish_compress(&dst);
        });
        return output.take();
    }

private:
    int band_height(int b) const { return std::min(band_rows_ * mcu_height_, height_ - b * band_rows_ * mcu_height_); }
    // Component c's block rows that hold the picture in `height` rows.
    int used_rows(int c, int height) const {
        return int((long(height) * sizes_[std::size_t(c)].v + DCTSIZE * out_max_v_ - 1) / (DCTSIZE * out_max_v_));
    }
    int first_block_row(int c, int b) const { return b * band_rows_ * (single_ ? 1 : sizes_[std::size_t(c)].v); }
    // Luma and chroma components name tables 0 and 1 (CMYK and RGB all 0).
    std::size_t table_of(int c) const {
        return std::size_t(c > 0 && src_.jpeg_color_space != JCS_CMYK && src_.jpeg_color_space != JCS_RGB && c < 3);
    }

    // Runs visit(c, row, column, inside) on each block of band b's MCUs in
    // the order they are coded: row and column count component c's blocks
    // from the band's top left, and `inside` says whether the block holds
    // the picture (else it only fills an MCU at the edge).
    template <class Visit>
    void for_each_block(int b, const Visit& visit) const {
        std::array<int, MAX_COMPONENTS> rows{};
        for (int c = 0; c < src_.num_components; ++c) rows[std::size_t(c)] = used_rows(c, band_height(b));
        const int mcu_rows = (band_height(b) + mcu_height_ - 1) / mcu_height_;
        for (int r = 0; r < mcu_rows; ++r)
            for (int m = 0; m < mcus_per_row_; ++m)
                for (int c = 0; c < src_.num_components; ++c) {
                    const ComponentSize& size = sizes_[std::size_t(c)];
                    const int h = single_ ? 1 : size.h, v = single_ ? 1 : size.v;
                    for (int y = r * v; y < (r + 1) * v; ++y)
                        for (int x = m * h; x < (m + 1) * h; ++x)
                            visit(c, y, x, y < rows[std::size_t(c)] && x < size.width_in_blocks);
                }
    }

    // Counts the symbols of band b's blocks in every kCountEvery-th block
    // row of the picture, each DC against the one to its left: close enough
    // to the whole picture's for choosing the tables (every symbol gets a
    // code anyway), in a fraction of the time.
    template <class Reader>
    void count_band(int b, Reader& reader, BandSymbols& symbols) const {
        std::array<std::vector<int>, MAX_COMPONENTS> previous_dc;
        for (int c = 0; c < src_.num_components; ++c)
            previous_dc[std::size_t(c)].assign(std::size_t(used_rows(c, band_height(b))), 0);
        for_each_block(b, [&](int c, int row, int column, bool inside) {
            const auto i = std::size_t(c);
            if (!inside || (first_block_row(c, b) + row) % kCountEvery != 0) return;
            const JCOEF* block = reader.at(c, maps_[i].source_of(column, first_block_row(c, b) + row));
            count_block(block, previous_dc[i][std::size_t(row)], symbols.dc[table_of(c)], symbols.ac[table_of(c)]);
            previous_dc[i][std::size_t(row)] = block[0];
        });
    }

    // Band b's data; false when a block is not codable.
    template <class Reader>
    bool code_band(int b, Reader& reader, Bytes& data) const {
        // About the source's bytes per block, with room to spare.
        ScanWriter writer(std::size_t(band_height(b)) * std::size_t(width_) / 8);
        std::array<int, MAX_COMPONENTS> previous_dc{};
        bool codable = true;
        for_each_block(b, [&](int c, int row, int column, bool inside) {
            const auto i = std::size_t(c);
            const HuffmanCodes &dc = dc_codes_[table_of(c)], &ac = ac_codes_[table_of(c)];
            if (!inside) return writer.filler_block(dc, ac);
            codable &= writer.block(reader.at(c, maps_[i].source_of(column, first_block_row(c, b) + row)),
                                    previous_dc[i], dc, ac);
        });
        data = writer.finish();
        return codable;
    }

    jpeg_decompress_struct& src_;  // libjpeg takes it as not const
    Moves moves_;
    BlockShuffle shuffle_;
    bool single_ = false;
    int width_ = 0, height_ = 0, out_max_v_ = 1;
    std::array<BlockMap, MAX_COMPONENTS> maps_{};
    std::array<ComponentSize, MAX_COMPONENTS> sizes_{};
    int mcu_width_ = DCTSIZE, mcu_height_ = DCTSIZE, mcus_per_row_ = 0, band_rows_ = 1, band_count_ = 1;
    std::array<JHUFF_TBL, 2> dc_tables_{}, ac_tables_{};
    std::array<HuffmanCodes, 2> dc_codes_{}, ac_codes_{};
};

// The bands from the parallel decoder where it takes the file: the scan's
// data indexed by MCU, each MCU decoded where a band needs it. Absent where
// it does not take the file or the data does not decode.
std::optional<Bands> bands_from_scan(const jpeg_decompress_struct& src, std::span<const std::uint8_t> bytes,
                                     TurnedScan& scan) {
    ScanTables tables;
    const std::optional<ScanLayout> layout = parallel_decode_pays(src) ? parallel_layout(src, tables) : std::nullopt;
    // No check against libjpeg first (parallel_decoder_trusted): its
    // arithmetic is in the pixels, and coefficients have one right decode,
    // every damage libjpeg treats its own way being refused.
    if (!layout) return std::nullopt;
    const std::optional<EntropyData> data =
        read_entropy_data(bytes.subspan(std::size_t(src.src->next_input_byte - bytes.data())), layout->restart_interval != 0);
    McuIndex index;
    if (!data || !index.build(*layout, *data, kPartsPerThread * thread_limit())) return std::nullopt;
    const CoefficientPlaces places = scan.shuffle().places();
    Bands bands = scan.write([&] { return IndexedBlocks(index, *layout, places); });
    if (bands.unreadable) return std::nullopt;
    return bands;
}

}  // namespace

Turn then(Turn first, Turn second) {
    // The one turn that moves three corners of a picture that is not square
    // where the two do, one after the other.
    const Moves a = moves_of(first), b = moves_of(second);
    constexpr int width = 2, height = 3;
    const int between_width = a.transpose ? height : width, between_height = a.transpose ? width : height;
    Turn both{1};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Moves candidate = moves_of(Turn{orientation});
        bool same = true;
        for (const Point p : {Point{0, 0}, Point{1, 0}, Point{0, 1}})
            same = same && moved(b, moved(a, p, width, height), between_width, between_height) ==
                               moved(candidate, p, width, height);
        if (same) both.orientation = orientation;
    }
    return both;
}


std::optional<Bytes> transform_losslessly(std::span<const std::uint8_t> bytes, std::span<const LosslessStep> steps,
                                          const std::optional<NumberPair>& dpi) {
    Decompressor d(bytes.size());
    jpeg_decompress_struct& src = d.cinfo();
    d.run([&] {
        jpeg_mem_src(&src, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
        jpeg_read_header(&src, TRUE);
    });
    if (!layout_supported(src)) return std::nullopt;
    checked_image_bytes(src.image_width, src.image_height, src.num_components, "JPEG image");

    jpeg_saved_marker_ptr exif = exif_marker_of(src);
    const Turn upright{exif ? exif::orientation({exif->data, exif->data_length}) : 1};
    const std::optional<Plan> plan = plan_of(int(src.image_width), int(src.image_height), upright, steps);
    if (!plan) return std::nullopt;
    const Moves moves = moves_of(plan->turn);
    const bool reversed_x = moves.transpose ? moves.mirror_y : moves.mirror_x;
    const bool reversed_y = moves.transpose ? moves.mirror_x : moves.mirror_y;
    const bool single = src.num_components == 1;
    const int max_h = single ? 1 : src.max_h_samp_factor, max_v = single ? 1 : src.max_v_samp_factor;
    const Point corner{reversed_x ? plan->kept.right : plan->kept.left, reversed_y ? plan->kept.bottom : plan->kept.top};
    if (corner.x % (DCTSIZE * max_h) != 0 || corner.y % (DCTSIZE * max_v) != 0) return std::nullopt;

    TurnedScan scan(src, *plan, corner);
    std::optional<Bands> bands = bands_from_scan(src, bytes, scan);
    std::array<BlockRows, MAX_COMPONENTS> in{};
    if (!bands) {
        read_blocks(d, in);
        bands = scan.write([&] { return ArrayBlocks(in, scan.shuffle()); });
    }
    if (bands->uncodable) return std::nullopt;  // the decode path writes it anew
    // The EXIF block as the output needs it: upright, at the output's resolution.
    const std::optional<Bytes> exif_out =
        exif ? std::optional(exif::for_writing({exif->data, exif->data_length}, dpi)) : std::nullopt;
    return joined_at_restarts(scan.headers(dpi, exif, exif_out), bands->data, scan.height());
}

}  // namespace imaging::jpeg
