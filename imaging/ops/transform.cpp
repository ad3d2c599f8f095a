#include "imaging/ops/transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "imaging/ops/derived_image.h"
#include "imaging/ops/pixel_blocks.h"
#include "imaging/parallel_rows.h"

namespace imaging {

namespace {

// Tiles of this many pixels a side keep the source rows a tile reads (and
// the target rows it writes) in the first-level cache.
constexpr int kTile = 64;

enum class Turn { Clockwise, CounterClockwise };

// target(tx, ty) = source(sx, sy), where a quarter turn clockwise takes
// sx = ty, sy = H - 1 - tx and counter-clockwise sx = W - 1 - ty, sy = tx.
void quarter_turn(const RasterImage& source, RasterImage& target, Turn turn) {
    const int n = source.bytes_per_pixel();
    const auto stride = std::ptrdiff_t(source.stride());
    const std::uint8_t* const src = source.const_row(0);
    const TurnSource from = turn == Turn::Clockwise
                                ? TurnSource{src + (source.height() - 1) * stride, -stride, n}
                                : TurnSource{src + std::ptrdiff_t(source.width() - 1) * n, stride, -n};
    const int tw = target.width();
    const int th = target.height();
    std::uint8_t* const dst = target.mutable_row(0);
    const std::size_t dst_stride = target.stride();
    const int tile_rows = (th + kTile - 1) / kTile;
    parallel_rows(tile_rows, std::size_t(tw) * std::size_t(n) * kTile, [&](int first_tile, int last_tile) {
        for (int ty0 = first_tile * kTile; ty0 < std::min(th, last_tile * kTile); ty0 += kTile)
            for (int tx0 = 0; tx0 < tw; tx0 += kTile)
                fill_turned_tile(from, dst, dst_stride, n, tx0, std::min(tw, tx0 + kTile), ty0, std::min(th, ty0 + kTile));
    });
}

// target row y = source row (flip_rows ? H - 1 - y : y), reversed when
// reverse: mirrors and the half turn in one pass.
void flip(const RasterImage& source, RasterImage& target, bool flip_rows, bool reverse) {
    const int h = source.height();
    const int w = source.width();
    const int n = source.bytes_per_pixel();
    std::uint8_t* const dst = target.mutable_row(0);
    parallel_rows(h, source.row_bytes(), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* in = source.const_row(flip_rows ? h - 1 - y : y);
            std::uint8_t* out = dst + std::size_t(y) * target.stride();
            if (reverse)
                reverse_pixels(in, out, w, n);
            else
                std::memcpy(out, in, source.row_bytes());
        }
    });
}

RasterImage turned(const RasterImage& image, Turn turn) {
    if (image.empty()) return image;
    RasterImage out = derived_image(image, image.mode(), image.height(), image.width(),
                                    RasterImage::Fill::Resident);
    // The resolution turns with the picture. Where both values are the same
    // the map stays shared with the source's: changing it would copy every
    // entry, a large ICC profile too.
    if (const auto* dpi = value_as<NumberPair>(dpi_of(std::as_const(out).info())); dpi && !(dpi->first == dpi->second)) {
        const NumberPair turned_dpi{dpi->second, dpi->first};
        set_dpi(out.info(), turned_dpi);
    }
    quarter_turn(image, out, turn);
    return out;
}

RasterImage flipped(const RasterImage& image, bool flip_rows, bool reverse) {
    if (image.empty()) return image;
    RasterImage out = derived_image(image, image.mode(), image.width(), image.height(),
                                    RasterImage::Fill::Resident);
    flip(image, out, flip_rows, reverse);
    return out;
}

}  // namespace

RasterImage rotate90_cw(const RasterImage& image) { return turned(image, Turn::Clockwise); }

RasterImage rotate90_ccw(const RasterImage& image) { return turned(image, Turn::CounterClockwise); }

RasterImage rotate180(const RasterImage& image) { return flipped(image, true, true); }

RasterImage mirror_left_right(const RasterImage& image) { return flipped(image, false, true); }

RasterImage mirror_top_bottom(const RasterImage& image) { return flipped(image, true, false); }

}  // namespace imaging
