// The parallel decode of one baseline scan, and why its pixels are libjpeg's.
//
// Huffman decoding is sequential: where a code starts depends on every code
// before it. What the decode carries from one MCU to the next is small, the
// state: the bit where the MCU's codes start, the MCU's number and each
// component's DC predictor. Started from the true state at an MCU, decoding
// gives exactly what the sequential decode gives from there on. So:
//
// 1. The data is cut into parts, one per core. Part 0 starts from the scan's
//    start and a part at a restart marker from the marker, both true states.
//    A part with no marker in it starts at its first bit, a guess: unknown MCU
//    number, predictors 0, and a new guess one bit on wherever the codes fail.
//    Each part records the state at every MCU start it passes.
// 2. The true decode goes on past each part's end until its bit position is
//    one the next part recorded. From that bit both read the same codes, so
//    every later start the part recorded is a true code start; its MCU
//    numbers are off by one constant and its predictors by one constant per
//    component (DC values are sums of differences). Shifted by those, they
//    are the true states. Real data falls into step within a few MCUs.
// 3. Every MCU row's true start state is now known: the rows are decoded in
//    bands, one per core, each from its true start and checked to end at the
//    next row's, through the same arithmetic as libjpeg's: the accurate
//    integer inverse DCT with its rounding and range limit (jpeg_idct), and
//    fancy chroma upsampling and fixed-point YCbCr to RGB (jpeg_colour).
//    With chroma at half the height a band decodes one MCU row more on each
//    side, for the neighbours the upsampling reads.
//
// Anything else is libjpeg's (decode_scan_in_parallel returns false and the
// caller decodes the whole file with it): every layout but grey and YCbCr at
// 4:4:4, 4:2:2, 4:2:0 and 4:4:0 in one scan, and every other decompression
// setting (the caller checks these); damaged data, however libjpeg would treat
// it (a code no table has, data that ends early, a restart marker out of
// order, a band that does not end where the next begins); a part whose
// guesses never fall into step; and coefficient values so large that
// libjpeg's own plain and vector code disagree. The caller also keeps this
// decoder off for the process when it differs from the libjpeg installed on
// a small picture at first use (jpeg_self_check).
#include "imaging/codecs/jpeg/parallel/jpeg_parallel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/jpeg/parallel/jpeg_colour.h"
#include "imaging/codecs/jpeg/parallel/jpeg_idct.h"
#include "imaging/parallel.h"
#include "imaging/progress.h"

namespace imaging::jpeg {

namespace {

constexpr int kMaxBlocksInMcu = 6;
// Real data falls into step within a few guesses; data made so that guesses
// keep failing costs at most this many before the part is left to the true
// decode before it.
constexpr std::size_t kMaxGuesses = 256;

// The picture's geometry in MCUs and the component of each block of an MCU.
class Geometry {
public:
    explicit Geometry(const ScanLayout& layout) : layout_(layout) {
        mcu_width_ = 8 * layout.luma_h;
        mcu_height_ = 8 * layout.luma_v;
        mcus_per_row_ = (layout.width + mcu_width_ - 1) / mcu_width_;
        mcu_rows_ = (layout.height + mcu_height_ - 1) / mcu_height_;
        for (int i = 0; i < layout.luma_h * layout.luma_v; ++i) block_component_[std::size_t(blocks_++)] = 0;
        for (int c = 1; c < layout.components; ++c) block_component_[std::size_t(blocks_++)] = c;
    }
    const ScanLayout& layout() const { return layout_; }
    int mcus_per_row() const { return mcus_per_row_; }
    int mcu_rows() const { return mcu_rows_; }
    std::uint32_t total_mcus() const { return std::uint32_t(mcus_per_row_) * std::uint32_t(mcu_rows_); }
    int mcu_height() const { return mcu_height_; }
    int blocks() const { return blocks_; }
    int block_component(int b) const { return block_component_[std::size_t(b)]; }
    // Samples in a row of component c's plane of one MCU row.
    int plane_width(int c) const { return mcus_per_row_ * 8 * (c == 0 ? layout_.luma_h : 1); }
    int plane_height(int c) const { return 8 * (c == 0 ? layout_.luma_v : 1); }
    // The size of the chroma planes libjpeg upsamples from, before padding.
    int chroma_width() const { return (layout_.width + layout_.luma_h - 1) / layout_.luma_h; }
    int chroma_height() const { return (layout_.height + layout_.luma_v - 1) / layout_.luma_v; }

private:
    const ScanLayout& layout_;
    int mcu_width_ = 8, mcu_height_ = 8, mcus_per_row_ = 0, mcu_rows_ = 0, blocks_ = 0;
    std::array<int, kMaxBlocksInMcu> block_component_{};
};

// Decodes one MCU from `state` and moves it to the next MCU's start (past a
// restart marker where one is due). With `blocks`, the MCU's coefficients
// are stored there, 64 per block.
bool next_mcu(const Geometry& g, const EntropyData& data, McuState& state, std::int16_t* blocks,
              std::array<int, kMaxBlocksInMcu>* last = nullptr, const CoefficientPlaces& places = kNaturalPlaces) {
    const ScanLayout& layout = g.layout();
    const unsigned interval = layout.restart_interval;
    const std::uint64_t end = interval ? data.interval_end(state.mcu / interval) : data.end_bit;
    if (blocks) std::memset(blocks, 0, sizeof(std::int16_t) * 64 * std::size_t(g.blocks()));
    for (int b = 0; b < g.blocks(); ++b) {
        const int c = g.block_component(b);
        const int given = decode_block(data.bytes.get(), state.bit, end, *layout.dc[std::size_t(c)],
                                       *layout.ac[std::size_t(c)], state.dc[std::size_t(c)],
                                       blocks ? blocks + 64 * b : nullptr, places);
        if (given < 0) return false;
        if (last) (*last)[std::size_t(b)] = given;
    }
    ++state.mcu;
    if (interval && state.mcu % interval == 0 && state.mcu < g.total_mcus()) {
        const std::size_t next = state.mcu / interval;
        if (next >= data.interval_bits.size()) return false;
        state = McuState{data.interval_bits[next], state.mcu, {}};
    }
    return true;
}

// The first pass of one part: the state at every MCU start it passes, from
// its first bit up to its range's end. `known` says whether the start state
// is the true one (the scan's start, or a restart interval's).
struct PartRecord {
    std::vector<McuState> states;
    // Where a guess that ran into a fault was given up and a new one began:
    // the states of one guess are consistent among themselves only.
    std::vector<std::size_t> guesses = {0};
    bool known = false;
    bool failed = false;  // a known start ran into damaged data
};

void record_part(const Geometry& g, const EntropyData& data, std::uint64_t first_bit, std::uint64_t end_bit,
                 int part, PartRecord& record) {
    const unsigned interval = g.layout().restart_interval;
    McuState state;
    if (part == 0) {
        record.known = true;
    } else if (interval) {
        // Start at the first restart interval in the range, if there is one.
        const auto& starts = data.interval_bits;
        const auto found = std::lower_bound(starts.begin(), starts.end(), first_bit);
        if (found == starts.end() || *found >= end_bit) return;
        const std::uint64_t mcu = std::uint64_t(found - starts.begin()) * interval;
        if (mcu >= g.total_mcus()) return;  // restart markers past the picture's end
        state = McuState{*found, std::uint32_t(mcu), {}};
        record.known = true;
    } else {
        state.bit = first_bit;
    }
    // About as many MCUs as the part's share of the data.
    const std::uint64_t share =
        std::uint64_t(g.total_mcus()) * (end_bit - first_bit) / std::max<std::uint64_t>(data.end_bit, 1);
    record.states.reserve(std::size_t(share) + 64);
    record.states.push_back(state);
    while (state.bit < end_bit && state.mcu < g.total_mcus()) {
        const std::uint64_t started_at = state.bit;
        if (!next_mcu(g, data, state, nullptr)) {
            if (record.known) {
                record.failed = true;
                return;
            }
            // A wrong guess of where codes start: guess again one bit on.
            state = McuState{started_at + 1, 0, {}};
            if (state.bit >= end_bit || record.guesses.size() == kMaxGuesses) return;
            record.guesses.push_back(record.states.size());
        }
        record.states.push_back(state);
    }
}

// States of one part's record that are true once shifted: [first, end) of
// records[part], their MCU numbers and DC predictors off by these.
struct TrueRun {
    std::size_t part = 0, first = 0, end = 0;
    std::uint32_t mcu_shift = 0;
    std::array<std::uint32_t, 3> dc_shift{};

    McuState state(const std::vector<PartRecord>& records, std::size_t j) const {
        McuState s = records[part].states[j];
        s.mcu += mcu_shift;
        for (std::size_t c = 0; c < 3; ++c) s.dc[c] += dc_shift[c];
        return s;
    }
};

// The true state at the start of every `step`-th MCU (starts[mcu / step]),
// from the parts' records: the true decode carries on past each part's end
// until it meets a state the next part recorded; from there that part's
// records are true, shifted by the difference in MCU count and DC
// predictors. The runs of true records are found first, then copied on the
// cores.
bool true_starts(const Geometry& g, const EntropyData& data, const std::vector<PartRecord>& records,
                 std::uint32_t step, McuState* starts) {
    const std::uint32_t total = g.total_mcus();
    auto note = [&](const McuState& s) {
        if (s.mcu < total && s.mcu % step == 0) starts[s.mcu / step] = s;
    };
    if (records[0].failed) return false;
    std::vector<TrueRun> runs = {TrueRun{0, 0, records[0].states.size()}};
    McuState truth = records[0].states.back();
    for (std::size_t k = 1; k < records.size() && truth.mcu < total; ++k) {
        const std::vector<McuState>& states = records[k].states;
        if (records[k].failed) return false;
        std::size_t j = 0;
        while (truth.mcu < total) {
            while (j < states.size() && states[j].bit < truth.bit) ++j;
            if (j == states.size()) break;
            if (states[j].bit == truth.bit) {
                // states[j] is `truth`, already noted; the states after it
                // in the same guess are one MCU apart, up to the last MCU.
                TrueRun run{k, j + 1, 0, truth.mcu - states[j].mcu, {}};
                for (std::size_t c = 0; c < 3; ++c) run.dc_shift[c] = truth.dc[c] - states[j].dc[c];
                const auto guess_end = std::upper_bound(records[k].guesses.begin(), records[k].guesses.end(), j);
                const std::size_t end = guess_end == records[k].guesses.end() ? states.size() : *guess_end;
                run.end = std::min<std::size_t>(end, j + 1 + (total - truth.mcu));
                if (run.end > run.first) {
                    truth = run.state(records, run.end - 1);
                    runs.push_back(run);
                }
                j = run.end;
                if (end == states.size()) break;
                continue;
            }
            if (!next_mcu(g, data, truth, nullptr)) return false;
            note(truth);
        }
    }
    while (truth.mcu < total) {
        if (!next_mcu(g, data, truth, nullptr)) return false;
        note(truth);
    }
    parallel_for(runs.size(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r)
            for (std::size_t j = runs[r].first; j < runs[r].end; ++j) note(runs[r].state(records, j));
    });
    return true;
}

// The samples of one MCU row, one plane per component.
struct McuRowSamples {
    std::array<std::vector<std::uint8_t>, 3> planes;
    std::array<std::size_t, 3> stride{};
};

class BandWriter {
public:
    BandWriter(const Geometry& g, std::uint8_t* rows, std::size_t stride) : g_(g), rows_(rows), stride_(stride) {
        const int ring = g.layout().luma_v == 2 ? 3 : 1;
        samples_.resize(std::size_t(ring));
        for (McuRowSamples& s : samples_)
            for (int c = 0; c < g.layout().components; ++c) {
                s.stride[std::size_t(c)] = std::size_t(g.plane_width(c));
                s.planes[std::size_t(c)].resize(s.stride[std::size_t(c)] * std::size_t(g.plane_height(c)));
            }
        blocks_.resize(std::size_t(64 * g.blocks()));
        if (g.layout().luma_h == 2 || g.layout().luma_v == 2) {
            cb_.resize(std::size_t(2 * g.chroma_width()));
            cr_.resize(cb_.size());
        }
    }

    // Decodes MCU row r from `state`, leaving `state` at the next row's start.
    bool decode_row(int r, McuState& state, const EntropyData& data) {
        McuRowSamples& s = ring(r);
        const ScanLayout& layout = g_.layout();
        for (int m = 0; m < g_.mcus_per_row(); ++m) {
            std::array<int, kMaxBlocksInMcu> last{};
            if (!next_mcu(g_, data, state, blocks_.data(), &last)) return false;
            int b = 0;
            for (int c = 0; c < layout.components; ++c) {
                const int h = c == 0 ? layout.luma_h : 1, v = c == 0 ? layout.luma_v : 1;
                const std::size_t plane_stride = s.stride[std::size_t(c)];
                for (int by = 0; by < v; ++by)
                    for (int bx = 0; bx < h; ++bx, ++b) {
                        std::uint8_t* out = s.planes[std::size_t(c)].data() + std::size_t(by) * 8 * plane_stride +
                                            std::size_t(m * h + bx) * 8;
                        const std::int16_t* block = blocks_.data() + 64 * b;
                        const std::uint16_t* quant = layout.quant[std::size_t(c)].data();
                        if (!(last[std::size_t(b)] == 0 ? inverse_dct_of_dc(block[0], quant[0], out, plane_stride)
                                                        : inverse_dct(block, quant, out, plane_stride)))
                            return false;
                    }
            }
        }
        return true;
    }

    // Writes the picture rows of MCU row r; with chroma at half the height,
    // rows r - 1 and r + 1 must be decoded where they exist.
    void write_row(int r) {
        const ScanLayout& layout = g_.layout();
        const int first = r * g_.mcu_height();
        const int last = std::min(first + g_.mcu_height(), layout.height);
        const McuRowSamples& s = ring(r);
        for (int y = first; y < last; ++y) {
            std::uint8_t* out = rows_ + std::size_t(y) * stride_;
            const std::uint8_t* luma = s.planes[0].data() + std::size_t(y - first) * s.stride[0];
            if (layout.components == 1) {
                std::memcpy(out, luma, std::size_t(layout.width));
                continue;
            }
            if (layout.luma_h == 1 && layout.luma_v == 1) {
                ycc_to_rgb(luma, s.planes[1].data() + std::size_t(y - first) * s.stride[1],
                           s.planes[2].data() + std::size_t(y - first) * s.stride[2], layout.width, out);
                continue;
            }
            for (int c = 1; c < 3; ++c) {
                std::uint8_t* full = (c == 1 ? cb_ : cr_).data();
                if (layout.luma_v == 1) {
                    upsample_h2v1(s.planes[std::size_t(c)].data() + std::size_t(y - first) * s.stride[std::size_t(c)],
                                  g_.chroma_width(), full);
                    continue;
                }
                // The chroma row the picture row lies in, and the one above
                // (upper picture row) or below (lower one).
                const bool upper = y % 2 == 0;
                const int nearer = y / 2;
                const int further = std::clamp(upper ? nearer - 1 : nearer + 1, 0, g_.chroma_height() - 1);
                if (layout.luma_h == 2)
                    upsample_h2v2(chroma_row(c, nearer), chroma_row(c, further), g_.chroma_width(), full);
                else
                    upsample_h1v2(chroma_row(c, nearer), chroma_row(c, further), upper, g_.chroma_width(), full);
            }
            ycc_to_rgb(luma, cb_.data(), cr_.data(), layout.width, out);
        }
    }

private:
    McuRowSamples& ring(int r) { return samples_[std::size_t(r) % samples_.size()]; }
    const std::uint8_t* chroma_row(int c, int y) {
        const McuRowSamples& s = ring(y / 8);
        return s.planes[std::size_t(c)].data() + std::size_t(y % 8) * s.stride[std::size_t(c)];
    }

    const Geometry& g_;
    std::uint8_t* rows_;
    std::size_t stride_;
    std::vector<McuRowSamples> samples_;
    std::vector<std::int16_t> blocks_;
    std::vector<std::uint8_t> cb_, cr_;
};

// Decodes and writes MCU rows [first, last), decoding one row more on each
// side where chroma at half the height needs its neighbours.
bool write_band(const Geometry& g, const EntropyData& data, const std::vector<McuState>& starts, int first,
                int last, std::uint8_t* rows, std::size_t stride) {
    BandWriter writer(g, rows, stride);
    const int context = g.layout().luma_v == 2 ? 1 : 0;
    const int from = std::max(first - context, 0);
    const int to = std::min(last + context, g.mcu_rows());
    McuState state = starts[std::size_t(from)];
    for (int r = from; r < to; ++r) {
        if (!writer.decode_row(r, state, data)) return false;
        if (r + 1 < g.mcu_rows()) {
            const McuState& expected = starts[std::size_t(r + 1)];
            if (state.bit != expected.bit || state.dc != expected.dc) return false;
        }
        const int ready = r - context;  // its neighbour below is decoded
        if (ready >= first && ready < last) writer.write_row(ready);
    }
    if (context && to == g.mcu_rows() && to - 1 >= first && to - 1 < last) writer.write_row(to - 1);
    return true;
}

// Runs body(p) for every part, each a piece of work of its own for the cores.
template <class Body>
bool all_parts(int parts, const Body& body) {
    std::vector<char> ok(std::size_t(parts), 0);
    parallel_for(std::size_t(parts), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) ok[p] = body(int(p)) ? 1 : 0;
    });
    return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

// Steps 1 and 2: the true state at the start of every `step`-th MCU.
bool find_starts(const Geometry& g, const EntropyData& data, int parts, std::uint32_t step, McuState* starts) {
    std::vector<PartRecord> records(static_cast<std::size_t>(parts));
    all_parts(parts, [&](int p) {
        const std::uint64_t first = data.end_bit * std::uint64_t(p) / std::uint64_t(parts);
        const std::uint64_t end = data.end_bit * std::uint64_t(p + 1) / std::uint64_t(parts);
        record_part(g, data, first, end, p, records[std::size_t(p)]);
        return true;
    });
    return true_starts(g, data, records, step, starts);
}

bool find_row_starts(const Geometry& g, const EntropyData& data, int parts, std::vector<McuState>& starts) {
    starts.assign(std::size_t(g.mcu_rows()), McuState{});
    return find_starts(g, data, parts, std::uint32_t(g.mcus_per_row()), starts.data());
}

}  // namespace

bool McuIndex::build(const ScanLayout& layout, const EntropyData& data, int parts) {
    layout_ = &layout;
    data_ = &data;
    const Geometry g(layout);
    mcus_ = g.total_mcus();
    if (mcus_ == 0) return false;
    // Big pages, made on the cores that copy the states in.
    starts_ = big_bytes(std::size_t(mcus_) * sizeof(McuState));
    return find_starts(g, data, std::clamp(parts, 1, g.mcu_rows()), 1, reinterpret_cast<McuState*>(starts_.get()));
}

int McuIndex::blocks_in_mcu() const { return Geometry(*layout_).blocks(); }

bool McuIndex::decode(std::uint32_t mcu, std::int16_t* blocks, const CoefficientPlaces& places) const {
    const Geometry g(*layout_);
    const auto* starts = reinterpret_cast<const McuState*>(starts_.get());
    McuState state = starts[mcu];
    // Every MCU's state is written when the index is built; this keeps an
    // unwritten one from being decoded all the same.
    if (state.mcu != mcu || state.bit > data_->end_bit) return false;
    if (!next_mcu(g, *data_, state, blocks, nullptr, places)) return false;
    if (mcu + 1 == mcus_) return true;
    const McuState& expected = starts[mcu + 1];
    return state.bit == expected.bit && state.dc == expected.dc;
}

bool decode_coefficients_in_parallel(const ScanLayout& layout, const EntropyData& data, const CoefficientRows& rows,
                                     int parts) {
    McuIndex index;
    if (!index.build(layout, data, parts)) return false;
    const Geometry g(layout);
    parts = std::clamp(parts, 1, g.mcu_rows());
    return all_parts(parts, [&](int p) {
        std::vector<std::int16_t> blocks(std::size_t(64 * g.blocks()));
        for (int r = g.mcu_rows() * p / parts; r < g.mcu_rows() * (p + 1) / parts; ++r)
            for (int m = 0; m < g.mcus_per_row(); ++m) {
                if (!index.decode(std::uint32_t(r) * std::uint32_t(g.mcus_per_row()) + std::uint32_t(m), blocks.data()))
                    return false;
                int b = 0;
                for (int c = 0; c < layout.components; ++c) {
                    const int h = c == 0 ? layout.luma_h : 1, v = c == 0 ? layout.luma_v : 1;
                    for (int by = 0; by < v; ++by)
                        for (int bx = 0; bx < h; ++bx, ++b)
                            std::memcpy(rows[std::size_t(c)][std::size_t(r * v + by)] + 64 * (m * h + bx),
                                        blocks.data() + 64 * b, sizeof(std::int16_t) * 64);
                }
            }
        return true;
    });
}

bool decode_scan_in_parallel(const ScanLayout& layout, const EntropyData& data, std::uint8_t* rows,
                             std::size_t stride, int parts) {
    const Geometry g(layout);
    if (g.total_mcus() == 0) return false;
    parts = std::clamp(parts, 1, g.mcu_rows());
    std::vector<McuState> starts;
    if (!find_row_starts(g, data, parts, starts)) return false;

    const int mcu_height = 8 * layout.luma_v;
    return all_parts(parts, [&](int p) {
        const int first = g.mcu_rows() * p / parts, last = g.mcu_rows() * (p + 1) / parts;
        if (!write_band(g, data, starts, first, last, rows, stride)) return false;
        report_rows(RowStage::Decoding, std::min(last * mcu_height, layout.height) - first * mcu_height, layout.height);
        return true;
    });
}

}  // namespace imaging::jpeg
