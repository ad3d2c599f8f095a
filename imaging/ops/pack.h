#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/image.h"
#include "imaging/big_buffers.h"

namespace imaging {

// Packed pixel bytes: either a buffer of their own (big_buffers.h), written
// first by the packing itself on every core rather than by one zero-fill, or,
// when an image's rows already lie end to end, a view of that image's pixels,
// which it keeps alive.
class PackedBytes {
public:
    static PackedBytes owned(std::size_t size);
    static PackedBytes view_of(const RasterImage& image);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Null for a view.
    std::uint8_t* writable() { return storage_.get(); }

private:
    BigBytes storage_;
    RasterImage viewed_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The pixels of an "RGB" image as R, G, B bytes, rows of exactly width * 3
// bytes with no padding, top to bottom. Other modes are an Error.
PackedBytes pack_rgb(const RasterImage& image);

// An "RGBA" image flattened onto white through its alpha, exactly as
// flatten_on_white does, and packed as pack_rgb packs: one pass over the
// pixels instead of a flattened picture and then its copy. Other modes are an
// Error.
PackedBytes pack_rgb_on_white(const RasterImage& image);

}  // namespace imaging
