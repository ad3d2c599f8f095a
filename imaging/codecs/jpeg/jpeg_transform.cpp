// Lossless transforms through libjpeg-turbo's coefficient API. The source's
// coefficients are read whole, on several cores by the parallel decoder
// where it takes the file, else by jpeg_read_coefficients. Every block of
// the output is made from the one source block it shows, and the output is
// written with the source's quantisation tables in bands of MCU rows, each
// by jpeg_write_coefficients on a core of its own, joined at restart markers
// (jpeg_parallel_encode.h), all with Huffman tables made for the symbols the
// bands hold.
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
#include "imaging/codecs/jpeg/jpeg_self_check.h"
#include "imaging/codecs/jpeg/parallel/jpeg_entropy.h"
#include "imaging/codecs/jpeg/parallel/jpeg_zigzag.h"
#include "imaging/big_buffers.h"
#include "imaging/image.h"
#include "imaging/parallel.h"

namespace imaging::jpeg {

namespace {

// The block rows whose symbols choose the Huffman tables: one in this many.
constexpr int kCountEvery = 4;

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

// Each coefficient of an output block: the source coefficient it is, and
// whether it is negated.
struct BlockShuffle {
    std::array<std::uint8_t, DCTSIZE2> from{};
    std::array<bool, DCTSIZE2> negate{};

    explicit BlockShuffle(Moves moves) {
        for (int v = 0; v < DCTSIZE; ++v)
            for (int u = 0; u < DCTSIZE; ++u) {
                const int i = v * DCTSIZE + u;
                from[std::size_t(i)] = std::uint8_t(moves.transpose ? u * DCTSIZE + v : i);
                negate[std::size_t(i)] = (moves.mirror_x && u % 2 == 1) != (moves.mirror_y && v % 2 == 1);
            }
    }

    // The zigzag sequence of an output block, read from its source block.
    ZigzagOrder zigzag() const {
        ZigzagOrder order{};
        for (std::size_t k = 0; k < DCTSIZE2; ++k) order[k] = from[kNaturalOrder[k]];
        return order;
    }

    void apply(const JCOEF* source, JCOEF* out) const {
        for (std::size_t i = 0; i < DCTSIZE2; ++i) {
            const JCOEF c = source[from[i]];
            out[i] = negate[i] ? JCOEF(-c) : c;
        }
    }
};

// One component's blocks as rows of a virtual array, of which the first
// `used_rows` x `used_columns` hold the picture. libjpeg-turbo keeps every
// virtual array wholly in memory (it has no backing store), so a row's
// address stays valid once it has been handed out.
struct BlockRows {
    std::vector<JBLOCKROW> rows;
    int columns = 0;
    int used_columns = 0;
    int used_rows = 0;
};

// Fills in `blocks.rows`, sized by the caller; run under libjpeg's error jump.
void access_rows(j_common_ptr owner, jvirt_barray_ptr array, BlockRows& blocks, bool writable) {
    for (std::size_t r = 0; r < blocks.rows.size(); ++r)
        blocks.rows[r] = owner->mem->access_virt_barray(owner, array, JDIMENSION(r), 1, boolean(writable))[0];
}

int round_up(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// A component's sampling in the output, and the blocks of a row that hold
// the picture, as jpeg_write_coefficients will compute them.
struct ComponentSize {
    int h = 1;
    int v = 1;
    int width_in_blocks = 0;
};

// Runs visit(row, column) over rows x columns blocks of one band. With a
// transpose an output row is a source column: down the band's few rows
// first, so that the source is read along its rows.
template <class Visit>
void for_each_block(int rows, int columns, bool transpose, const Visit& visit) {
    if (transpose) {
        for (int column = 0; column < columns; ++column)
            for (int row = 0; row < rows; ++row) visit(row, column);
    } else {
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) visit(row, column);
    }
}

// Whether baseline Huffman coding holds the block: DC values of 11 bits
// (their differences then need at most 11) and AC values of 10, the range
// 8-bit samples give. A damaged or crafted file may hold more, which libjpeg
// decodes but cannot write again.
bool codable(const JCOEF* block) {
    bool in_range = block[0] >= -1024 && block[0] <= 1023;
    for (std::size_t i = 1; i < DCTSIZE2; ++i) in_range &= block[i] >= -1023 && block[i] <= 1023;
    return in_range;
}

// One component's output blocks in a band, from the source's; the blocks
// past the picture are never shown, libjpeg codes its own for the edge MCUs
// and gets zeros here. False when a block is not codable.
bool fill_band(const BlockRows& source, const BlockMap& map, const BlockShuffle& shuffle, const BlockRows& out,
               int first_row) {
    bool all_codable = true;
    for_each_block(int(out.rows.size()), out.columns, map.moves.transpose, [&](int row, int column) {
        JBLOCKROW blocks = out.rows[std::size_t(row)];
        if (row >= out.used_rows || column >= out.used_columns) {
            std::memset(blocks[column], 0, sizeof(JBLOCK));
            return;
        }
        const Point from = map.source_of(column, first_row + row);
        shuffle.apply(source.rows[std::size_t(from.y)][from.x], blocks[column]);
        all_codable &= codable(blocks[column]);
    });
    return all_codable;
}

// Counts the symbols of one component's output blocks in a band (`rows` x
// `columns`), those of every kCountEvery-th row of the picture, each DC
// against the one to its left: close enough to libjpeg's counts for choosing
// the tables (every symbol gets a code anyway), in a fraction of the time.
void count_band(const BlockRows& source, const BlockMap& map, const BlockShuffle& shuffle, int first_row, int rows,
                int columns, SymbolCounts& dc, SymbolCounts& ac) {
    std::vector<int> previous_dc(std::size_t(rows), 0);
    const ZigzagOrder order = shuffle.zigzag();
    for_each_block(rows, columns, map.moves.transpose, [&](int row, int column) {
        if ((first_row + row) % kCountEvery != 0) return;
        const Point from = map.source_of(column, first_row + row);
        const JCOEF* block = source.rows[std::size_t(from.y)][from.x];
        count_block(block, order, previous_dc[std::size_t(row)], dc, ac);
        previous_dc[std::size_t(row)] = block[0];
    });
}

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

// The source's blocks, by component: decoded on several cores into
// `storage` where the parallel decoder takes the file, else by libjpeg into
// its own arrays. libjpeg's arrays and `storage` count against the limit.
void read_blocks(Decompressor& d, std::span<const std::uint8_t> bytes, std::array<BlockRows, MAX_COMPONENTS>& in,
                 BigBytes& storage) {
    jpeg_decompress_struct& src = d.cinfo();
    std::size_t blocks = 0;
    for (int c = 0; c < src.num_components; ++c) {
        const jpeg_component_info& component = src.comp_info[c];
        BlockRows& rows = in[std::size_t(c)];
        rows = {std::vector<JBLOCKROW>(std::size_t(round_up(int(component.height_in_blocks), component.v_samp_factor))),
                round_up(int(component.width_in_blocks), component.h_samp_factor), int(component.width_in_blocks),
                int(component.height_in_blocks)};
        blocks += rows.rows.size() * std::size_t(rows.columns);
    }
    ScanTables tables;
    const std::optional<ScanLayout> layout = parallel_decode_pays(src) ? parallel_layout(src, tables) : std::nullopt;
    if (layout && blocks * sizeof(JBLOCK) <= limits().max_bytes && parallel_decoder_trusted()) {
        const std::optional<EntropyData> data = read_entropy_data(
            bytes.subspan(std::size_t(src.src->next_input_byte - bytes.data())), layout->restart_interval != 0);
        if (data) {
            storage = big_bytes(blocks * sizeof(JBLOCK));
            auto* next = reinterpret_cast<JBLOCK*>(storage.get());
            CoefficientRows starts;
            for (int c = 0; c < src.num_components; ++c) {
                BlockRows& rows = in[std::size_t(c)];
                for (JBLOCKROW& row : rows.rows) {
                    row = next;
                    starts[std::size_t(c)].push_back(row[0]);
                    next += rows.columns;
                }
            }
            if (decode_coefficients_in_parallel(*layout, *data, starts, thread_limit())) return;
            storage.reset();
        }
    }
    src.mem->max_memory_to_use = long(std::min<std::uint64_t>(limits().max_bytes, LONG_MAX));
    jvirt_barray_ptr* arrays = nullptr;
    d.run([&] { arrays = jpeg_read_coefficients(&src); });
    for (int c = 0; c < src.num_components; ++c)
        d.run([&] { access_rows(reinterpret_cast<j_common_ptr>(&src), arrays[c], in[std::size_t(c)], false); });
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
    // A single component is coded in blocks of 8 whatever its sampling says.
    const bool single = src.num_components == 1;
    const int max_h = single ? 1 : src.max_h_samp_factor, max_v = single ? 1 : src.max_v_samp_factor;
    const int corner_x = reversed_x ? plan->kept.right : plan->kept.left;
    const int corner_y = reversed_y ? plan->kept.bottom : plan->kept.top;
    if (corner_x % (DCTSIZE * max_h) != 0 || corner_y % (DCTSIZE * max_v) != 0) return std::nullopt;

    const int out_width = moves.transpose ? box_height(plan->kept) : box_width(plan->kept);
    const int out_height = moves.transpose ? box_width(plan->kept) : box_height(plan->kept);
    const int out_max_h = moves.transpose ? src.max_v_samp_factor : src.max_h_samp_factor;
    const int out_max_v = moves.transpose ? src.max_h_samp_factor : src.max_v_samp_factor;
    std::array<BlockRows, MAX_COMPONENTS> in{};
    BigBytes storage;
    read_blocks(d, bytes, in, storage);
    std::array<BlockMap, MAX_COMPONENTS> maps{};
    std::array<ComponentSize, MAX_COMPONENTS> sizes{};
    for (int c = 0; c < src.num_components; ++c) {
        const jpeg_component_info& component = src.comp_info[c];
        const auto i = std::size_t(c);
        const int h = single ? 1 : component.h_samp_factor, v = single ? 1 : component.v_samp_factor;
        maps[i] = {moves, reversed_x, reversed_y, corner_x / (DCTSIZE * max_h) * h, corner_y / (DCTSIZE * max_v) * v};
        ComponentSize& size = sizes[i];
        size.h = moves.transpose ? component.v_samp_factor : component.h_samp_factor;
        size.v = moves.transpose ? component.h_samp_factor : component.v_samp_factor;
        size.width_in_blocks = int((long(out_width) * size.h + DCTSIZE * out_max_h - 1) / (DCTSIZE * out_max_h));
    }

    // The output in bands of MCU rows, each written by a libjpeg of its own
    // and joined at restart markers, with Huffman tables made for the symbols
    // all bands count.
    const int mcu_width = DCTSIZE * (single ? 1 : out_max_h), mcu_height = DCTSIZE * (single ? 1 : out_max_v);
    const int mcus_per_row = (out_width + mcu_width - 1) / mcu_width;
    const int mcu_rows = (out_height + mcu_height - 1) / mcu_height;
    const int band_rows = band_mcu_rows(mcu_rows, mcus_per_row);
    const int band_count = (mcu_rows + band_rows - 1) / band_rows;
    const BlockShuffle shuffle(moves);
    // Luma and chroma components name tables 0 and 1 (CMYK and RGB all 0).
    const auto table_of = [&](int c) { return std::size_t(c > 0 && src.jpeg_color_space != JCS_CMYK &&
                                                           src.jpeg_color_space != JCS_RGB && c < 3); };
    const auto band_height = [&](int b) { return std::min(band_rows * mcu_height, out_height - b * band_rows * mcu_height); };
    const auto used_rows = [&](int c, int height) {
        return int((long(height) * sizes[std::size_t(c)].v + DCTSIZE * out_max_v - 1) / (DCTSIZE * out_max_v));
    };
    const auto first_block_row = [&](int c, int b) { return b * band_rows * (single ? 1 : sizes[std::size_t(c)].v); };

    // First the symbols, to make the tables every band codes with; then each
    // band made, written and let go, so that only a few bands' blocks exist
    // at once.
    std::vector<BandSymbols> symbols(static_cast<std::size_t>(band_count));
    parallel_for(symbols.size(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b)
            for (int c = 0; c < src.num_components; ++c) {
                const auto i = std::size_t(c);
                count_band(in[i], maps[i], shuffle, first_block_row(c, int(b)), used_rows(c, band_height(int(b))),
                           sizes[i].width_in_blocks, symbols[b].dc[table_of(c)], symbols[b].ac[table_of(c)]);
            }
    });
    std::array<JHUFF_TBL, 2> dc_tables{}, ac_tables{};
    for (std::size_t t = 0; t < 2; ++t) {
        SymbolCounts dc{}, ac{};
        for (const BandSymbols& band : symbols)
            for (std::size_t s = 0; s < dc.size(); ++s) dc[s] += band.dc[t][s], ac[s] += band.ac[t][s];
        add_every_symbol(dc, ac);
        dc_tables[t] = optimal_table(dc);
        ac_tables[t] = optimal_table(ac);
    }
    // The EXIF block as the output needs it: upright, at the output's resolution.
    const std::optional<Bytes> exif_out =
        exif ? std::optional(exif::for_writing({exif->data, exif->data_length}, dpi)) : std::nullopt;

    std::vector<Bytes> files(static_cast<std::size_t>(band_count));
    std::atomic<bool> uncodable = false;
    parallel_for(files.size(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            MemorySink output;
            Compressor compressor(output);
            jpeg_compress_struct& dst = compressor.cinfo();
            const int height = band_height(int(b));
            std::array<BlockRows, MAX_COMPONENTS> out{};
            std::array<jvirt_barray_ptr, MAX_COMPONENTS> arrays{};
            for (int c = 0; c < src.num_components; ++c) {
                const ComponentSize& size = sizes[std::size_t(c)];
                const int rows = used_rows(c, height);
                out[std::size_t(c)] = {std::vector<JBLOCKROW>(std::size_t(round_up(rows, size.v))),
                                       round_up(size.width_in_blocks, size.h), size.width_in_blocks, rows};
            }
            compressor.write([&] {
                jpeg_copy_critical_parameters(&src, &dst);
                dst.image_width = JDIMENSION(out_width);
                dst.image_height = JDIMENSION(height);
                for (int c = 0; c < dst.num_components; ++c) {
                    dst.comp_info[c].h_samp_factor = sizes[std::size_t(c)].h;
                    dst.comp_info[c].v_samp_factor = sizes[std::size_t(c)].v;
                }
                if (moves.transpose) {
                    transpose_quant_tables(dst);
                    std::swap(dst.X_density, dst.Y_density);
                }
                if (dpi) set_jfif_density(dst, *dpi);
                // CMYK without Adobe's marker is not inverted, and must stay so.
                if (src.jpeg_color_space == JCS_CMYK) dst.write_Adobe_marker = src.saw_Adobe_marker;
                if (band_count > 1) dst.restart_interval = unsigned(band_rows * mcus_per_row);
                for (std::size_t t = 0; t < 2; ++t) {
                    *dst.dc_huff_tbl_ptrs[t] = dc_tables[t];
                    *dst.ac_huff_tbl_ptrs[t] = ac_tables[t];
                }
                const auto owner = reinterpret_cast<j_common_ptr>(&dst);
                for (int c = 0; c < dst.num_components; ++c) {
                    const BlockRows& rows = out[std::size_t(c)];
                    arrays[std::size_t(c)] = dst.mem->request_virt_barray(
                        owner, JPOOL_IMAGE, FALSE, JDIMENSION(rows.columns), JDIMENSION(rows.rows.size()),
                        JDIMENSION(sizes[std::size_t(c)].v));
                }
                // Realises the arrays; libjpeg reads them only when the file is finished.
                jpeg_write_coefficients(&dst, arrays.data());
                for (int c = 0; c < dst.num_components; ++c)
                    access_rows(owner, arrays[std::size_t(c)], out[std::size_t(c)], true);
            });
            bool codable_band = true;
            for (int c = 0; c < src.num_components; ++c)
                codable_band &= fill_band(in[std::size_t(c)], maps[std::size_t(c)], shuffle, out[std::size_t(c)],
                                          first_block_row(c, int(b)));
            if (!codable_band) {
                uncodable = true;
                continue;
            }
            compressor.write([&] {
                if (b == 0) write_markers(src, dst, exif, exif_out);
                jpeg_finish_compress(&dst);
            });
            files[b] = output.take();
        }
    });
    if (uncodable) return std::nullopt;  // the decode path writes it anew
    return joined_at_restarts(files, out_height);
}

}  // namespace imaging::jpeg
