/*
 * Copies the overlap of a box and a picture, row by row, into a new image of the box's own size.
 * The box is tested for emptiness and its size checked before the new image is made. The overlap
 * then decides whether that image has to start zeroed and where in it each copied row lands.
 */
#include "imaging/ops/crop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/error.h"
#include "imaging/ops/derived_image.h"

namespace imaging {

namespace {

std::string box_text(const Box& box) {
    return "(" + std::to_string(box.left) + ", " + std::to_string(box.top) + ", " + std::to_string(box.right) +
           ", " + std::to_string(box.bottom) + ")";
}

}  // namespace

RasterImage crop(const RasterImage& image, const Box& box) {
    if (box.right <= box.left || box.bottom <= box.top)
        throw Error("crop box " + box_text(box) +
                    " is empty: right must be greater than left and bottom greater than top");
    // In 64 bits because int could overflow: left -2000000000 and right 2000000000 are 4000000000
    // apart. The narrowing to int comes only after the size check.
    const std::int64_t width = std::int64_t(box.right) - box.left;
    const std::int64_t height = std::int64_t(box.bottom) - box.top;
    checked_image_bytes(width, height, image.bytes_per_pixel(), "cropped image");

    // The part of the box that lies on the picture; everything else stays zero.
    const int left = std::clamp(box.left, 0, image.width());
    const int right = std::clamp(box.right, 0, image.width());
    const int top = std::clamp(box.top, 0, image.height());
    const int bottom = std::clamp(box.bottom, 0, image.height());
    const bool inside = left == box.left && right == box.right && top == box.top && bottom == box.bottom;

    RasterImage out = derived_image(image, image.mode(), int(width), int(height),
                                    inside ? RasterImage::Fill::Resident : RasterImage::Fill::Zero);
    // A box wholly beside the picture has no overlap, so the zeroed image is already the result.
    if (left >= right || top >= bottom) return out;
    const std::size_t bpp = std::size_t(image.bytes_per_pixel());
    // With left = -10 and 3 bytes per pixel, copied rows start 30 bytes into each output row.
    const std::size_t offset = std::size_t(std::int64_t(left) - box.left) * bpp;
    const std::size_t bytes = std::size_t(right - left) * bpp;
    for (int y = top; y < bottom; ++y)
        std::memcpy(out.mutable_row(int(std::int64_t(y) - box.top)) + offset, image.const_row(y) + std::size_t(left) * bpp,
                    bytes);
    return out;
}

}  // namespace imaging
