#include "imaging/ops/transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "imaging/ops/derived_image.h"
#include "imaging/parallel_rows.h"

namespace imaging {

namespace {

// Tiles of this many pixels a side keep the source rows a tile reads (and
// the target rows it writes) in the first-level cache.
constexpr int kTile = 64;

enum class Turn { Clockwise, CounterClockwise };

// target(tx, ty) = source(sx, sy), where a quarter turn clockwise takes
// sx = ty, sy = H - 1 - tx and counter-clockwise sx = W - 1 - ty, sy = tx.
template <int N>
void quarter_turn(const RasterImage& source, RasterImage& target, Turn turn) {
    const int sw = source.width();
    const int sh = source.height();
    const int tw = target.width();  // == sh
    const int th = target.height();  // == sw
    const std::uint8_t* const src = source.const_row(0);
    std::uint8_t* const dst = target.mutable_row(0);
    const std::size_t src_stride = source.stride();
    const std::size_t dst_stride = target.stride();
    const int tile_rows = (th + kTile - 1) / kTile;
    parallel_rows(tile_rows, std::size_t(tw) * N * kTile, [&](int first_tile, int last_tile) {
        for (int ty0 = first_tile * kTile; ty0 < std::min(th, last_tile * kTile); ty0 += kTile) {
            const int ty1 = std::min(th, ty0 + kTile);
            for (int tx0 = 0; tx0 < tw; tx0 += kTile) {
                const int tx1 = std::min(tw, tx0 + kTile);
                for (int ty = ty0; ty < ty1; ++ty) {
                    std::uint8_t* out = dst + std::size_t(ty) * dst_stride;
                    if (turn == Turn::Clockwise) {
                        const std::uint8_t* column = src + std::size_t(ty) * N;
                        for (int tx = tx0; tx < tx1; ++tx)
                            std::memcpy(out + std::size_t(tx) * N, column + std::size_t(sh - 1 - tx) * src_stride, N);
                    } else {
                        const std::uint8_t* column = src + std::size_t(sw - 1 - ty) * N;
                        for (int tx = tx0; tx < tx1; ++tx)
                            std::memcpy(out + std::size_t(tx) * N, column + std::size_t(tx) * src_stride, N);
                    }
                }
            }
        }
    });
}

template <int N>
void reverse_row(const std::uint8_t* in, std::uint8_t* out, int width) {
    for (int x = 0; x < width; ++x) std::memcpy(out + std::size_t(x) * N, in + std::size_t(width - 1 - x) * N, N);
}

// target row y = source row (flip_rows ? H - 1 - y : y), reversed when
// reverse_pixels: mirrors and the half turn in one pass.
template <int N>
void flip(const RasterImage& source, RasterImage& target, bool flip_rows, bool reverse_pixels) {
    const int h = source.height();
    const int w = source.width();
    std::uint8_t* const dst = target.mutable_row(0);
    parallel_rows(h, source.row_bytes(), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* in = source.const_row(flip_rows ? h - 1 - y : y);
            std::uint8_t* out = dst + std::size_t(y) * target.stride();
            if (reverse_pixels)
                reverse_row<N>(in, out, w);
            else
                std::memcpy(out, in, source.row_bytes());
        }
    });
}

// Calls body.template operator()<N>() with N the pixel size, so that the
// copies of one pixel are of a size known when compiling.
template <typename Body>
void by_pixel_size(int bytes_per_pixel, Body&& body) {
    switch (bytes_per_pixel) {
    case 1: body.template operator()<1>(); break;
    case 2: body.template operator()<2>(); break;
    case 3: body.template operator()<3>(); break;
    default: body.template operator()<4>(); break;
    }
}

RasterImage turned(const RasterImage& image, Turn turn) {
    if (image.empty()) return image;
    RasterImage out = derived_image(image, image.mode(), image.height(), image.width(),
                                    RasterImage::Fill::Uninitialized);
    // The resolution turns with the picture. Where both values are the same
    // the map stays shared with the source's: changing it would copy every
    // entry, a large ICC profile too.
    if (const auto* dpi = value_as<NumberPair>(dpi_of(std::as_const(out).info())); dpi && !(dpi->first == dpi->second)) {
        const NumberPair turned_dpi{dpi->second, dpi->first};
        set_dpi(out.info(), turned_dpi);
    }
    by_pixel_size(image.bytes_per_pixel(), [&]<int N>() { quarter_turn<N>(image, out, turn); });
    return out;
}

RasterImage flipped(const RasterImage& image, bool flip_rows, bool reverse_pixels) {
    if (image.empty()) return image;
    RasterImage out = derived_image(image, image.mode(), image.width(), image.height(),
                                    RasterImage::Fill::Uninitialized);
    by_pixel_size(image.bytes_per_pixel(), [&]<int N>() { flip<N>(image, out, flip_rows, reverse_pixels); });
    return out;
}

}  // namespace

RasterImage rotate90_cw(const RasterImage& image) { return turned(image, Turn::Clockwise); }

RasterImage rotate90_ccw(const RasterImage& image) { return turned(image, Turn::CounterClockwise); }

RasterImage rotate180(const RasterImage& image) { return flipped(image, true, true); }

RasterImage mirror_left_right(const RasterImage& image) { return flipped(image, false, true); }

RasterImage mirror_top_bottom(const RasterImage& image) { return flipped(image, true, false); }

}  // namespace imaging
