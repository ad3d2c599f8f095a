#include "imaging/image.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imaging/big_buffers.h"
#include "imaging/error.h"

namespace imaging {

namespace {

constexpr std::array<ModeTraits, 10> kModes{{
    {Mode::One, "1", 1, 1},
    {Mode::L, "L", 1, 1},
    {Mode::LA, "LA", 2, 2},
    {Mode::P, "P", 1, 1},
    {Mode::RGB, "RGB", 3, 3},
    {Mode::RGBA, "RGBA", 4, 4},
    {Mode::CMYK, "CMYK", 4, 4},
    {Mode::I16, "I;16", 1, 2},
    {Mode::I32, "I", 1, 4},
    {Mode::F32, "F", 1, 4},
}};

constexpr std::size_t kAlignment = 64;
// Rows at least this long start on a cache line, for vector loops over them;
// padding then adds under 1/16 to the picture. Shorter rows are packed: a
// 1-pixel-wide picture would otherwise take 64 bytes per pixel. Rows of
// 3-byte pixels are packed at any length: no 64-byte boundary aligns such
// pixels, and packed RGB rows are what the display hands to Qt, uncopied.
constexpr std::uint64_t kAlignedRowBytes = 1024;

std::uint64_t row_stride(std::uint64_t row_bytes, int bytes_per_pixel) {
    if (row_bytes < kAlignedRowBytes || bytes_per_pixel == 3) return row_bytes;
    return (row_bytes + kAlignment - 1) / kAlignment * kAlignment;
}

}  // namespace

const ModeTraits& traits(Mode mode) { return kModes[static_cast<std::size_t>(mode)]; }

std::string_view mode_name(Mode mode) { return traits(mode).name; }

std::optional<Mode> mode_from_name(std::string_view name) {
    for (const auto& t : kModes)
        if (t.name == name) return t.mode;
    return std::nullopt;
}

Limits& limits() {
    static Limits current;
    return current;
}

std::size_t checked_image_bytes(std::int64_t width, std::int64_t height, int bytes_per_pixel,
                                std::string_view what, const Limits& within) {
    const std::string name(what);
    if (width < 1 || height < 1)
        throw Error(name + " size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is empty; both sides must be at least 1 pixel");
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const Limits& lim = within;
    if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max() ||
        w > lim.max_pixels / h) {
        char text[64];  // shortest form, and free of the locale's decimal comma
        const auto written = std::to_chars(text, text + sizeof text, double(lim.max_pixels) / 1e9);
        throw Error(name + " of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is larger than the " + std::string(text, written.ptr) + " gigapixel limit");
    }
    const std::uint64_t stride = row_stride(w * std::uint64_t(bytes_per_pixel), bytes_per_pixel);
    if (stride > lim.max_bytes / h)
        throw Error(name + " of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels needs more memory than the " +
                    std::to_string(lim.max_bytes >> 20) + " MiB limit");
    return static_cast<std::size_t>(stride * h);
}

// Vector loops may read a whole 64-byte block that starts inside the last
// row; the slack after the pixels keeps that read inside the buffer.
constexpr std::size_t kSlack = kAlignment;

struct RasterImage::Buffer {
    Buffer(std::size_t size, bool resident)
        : storage(resident ? big_bytes_to_fill(size + kSlack) : big_bytes(size + kSlack)), bytes(storage.get()) {}
    BigBytes storage;
    std::uint8_t* bytes;
};

RasterImage::RasterImage(Mode mode, int width, int height, Fill fill, Rows rows)
    : mode_(mode), width_(width), height_(height) {
    checked_image_bytes(width, height, traits(mode).bytes_per_pixel);
    stride_ = rows == Rows::Packed ? row_bytes() : row_stride(row_bytes(), bytes_per_pixel());
    const std::size_t size = stride_ * std::size_t(height);
    buffer_ = std::make_shared<Buffer>(size, fill != Fill::Uninitialized);
    data_ = buffer_->bytes;
    if (fill == Fill::Zero) std::memset(data_, 0, size);
}

void RasterImage::detach() {
    auto copy = std::make_shared<Buffer>(stride_ * std::size_t(height_), true);
    std::memcpy(copy->bytes, data_, stride_ * std::size_t(height_));
    buffer_ = std::move(copy);
    data_ = buffer_->bytes;
}

std::uint8_t* RasterImage::mutable_row(int y) {
    if (buffer_.use_count() > 1) detach();
    return data_ + std::size_t(y) * stride_;
}

InfoMap& RasterImage::info() {
    if (!info_) info_ = std::make_shared<InfoMap>();
    else if (info_.use_count() > 1) info_ = std::make_shared<InfoMap>(*info_);
    return *info_;
}

const InfoMap& RasterImage::info() const {
    static const InfoMap kNone;
    return info_ ? *info_ : kNone;
}

bool RasterImage::same_pixels(const RasterImage& other) const {
    if (mode_ != other.mode_ || width_ != other.width_ || height_ != other.height_) return false;
    if (mode_ == Mode::P && palette_ != other.palette_) return false;
    for (int y = 0; y < height_; ++y)
        if (std::memcmp(const_row(y), other.const_row(y), row_bytes()) != 0) return false;
    return true;
}

RasterImage blank_like(const RasterImage& image, RasterImage::Fill fill) {
    RasterImage out(image.mode(), image.width(), image.height(), fill);
    out.set_format(image.format());
    out.share_info(image);
    out.set_palette(image.palette());
    return out;
}

}  // namespace imaging
