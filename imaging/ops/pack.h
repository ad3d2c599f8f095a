#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/image.h"

namespace imaging {

// Packed pixel bytes that nothing has written before the packing itself, so
// that the pages of a large picture are first touched, and cleared by the
// kernel, on every core rather than by one zero-fill.
struct PackedBytes {
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t size = 0;

    const std::uint8_t* data() const { return storage.get(); }
    std::span<const std::uint8_t> bytes() const { return {storage.get(), size}; }
};

// The pixels of an "RGB" image as R, G, B bytes, rows of exactly width * 3
// bytes with no padding, top to bottom. Other modes are an Error.
PackedBytes pack_rgb(const RasterImage& image);

}  // namespace imaging
