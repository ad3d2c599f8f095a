/*
 * Turns an image into unpadded R, G, B rows. An RGB image is viewed in place when its stride
 * equals its row length and copied row by row otherwise; an RGBA image is flattened onto white
 * straight into the packed buffer. Both paths that write first allocate the whole buffer, then let
 * parallel bands fill separate rows of it, so the bands need no lock.
 */
#include "imaging/ops/pack.h"

#include <cstring>
#include <string>

#include "imaging/error.h"
#include "imaging/ops/composite.h"
#include "imaging/parallel_rows.h"

namespace imaging {

PackedBytes PackedBytes::owned(std::size_t size) {
    PackedBytes packed;
    packed.storage_ = big_bytes_to_fill(size);
    packed.data_ = packed.storage_.get();
    packed.size_ = size;
    return packed;
}

// The pointer is taken from the argument but stays valid after it is gone, because the copy in
// viewed_ holds the same pixels. Row 0 plus the total size describes the picture only if rows have
// no gaps, which the caller must have checked.
PackedBytes PackedBytes::view_of(const RasterImage& image) {
    PackedBytes packed;
    packed.viewed_ = image;  // shares the pixels, copies none
    packed.data_ = image.const_row(0);
    packed.size_ = image.row_bytes() * std::size_t(image.height());
    return packed;
}

namespace {

void require_mode(const RasterImage& image, Mode mode, const char* advice) {
    if (image.mode() != mode)
        throw Error("cannot pack mode " + std::string(image.mode_name()) + " as RGB bytes; " + advice);
}

}  // namespace

PackedBytes pack_rgb(const RasterImage& image) {
    require_mode(image, Mode::RGB, "convert it to RGB first");
    const std::size_t row = image.row_bytes();
    // Rows end to end already: a copy would only double the memory.
    if (image.stride() == row) return PackedBytes::view_of(image);
    PackedBytes packed = PackedBytes::owned(row * std::size_t(image.height()));
    std::uint8_t* const out = packed.writable();
    // A 24-megapixel copy is bound by memory bandwidth, which one core does not fill.
    parallel_rows(image.height(), row, [&](int first, int last) {
        for (int y = first; y < last; ++y) std::memcpy(out + row * std::size_t(y), image.const_row(y), row);
    });
    return packed;
}

PackedBytes pack_rgb_on_white(const RasterImage& image) {
    require_mode(image, Mode::RGBA, "flatten it or convert it to RGB first");
    const int width = image.width();
    // Output rows take 3 bytes a pixel, so row y of a 100-pixel-wide image starts at byte 300 * y,
    // whatever the source's stride.
    const std::size_t row = std::size_t(width) * 3;
    PackedBytes packed = PackedBytes::owned(row * std::size_t(image.height()));
    std::uint8_t* const out = packed.writable();
    parallel_rows(image.height(), image.row_bytes(), [&](int first, int last) {
        for (int y = first; y < last; ++y) flatten_row_on_white(image.const_row(y), out + row * std::size_t(y), width);
    });
    return packed;
}

}  // namespace imaging
