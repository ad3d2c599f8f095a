#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/info.h"

namespace imaging {

// Pixel modes and their storage. Every mode keeps its samples interleaved, in
// the order of the mode name, rows top to bottom, pixels left to right.
//
//   mode     bands  bytes/pixel  layout of one pixel
//   "1"      1      1            0 (black) or 255 (white); one byte per pixel
//   "L"      1      1            grey
//   "LA"     2      2            grey, alpha
//   "P"      1      1            index into palette() (RGB triples)
//   "RGB"    3      3            red, green, blue
//   "RGBA"   4      4            red, green, blue, alpha (not premultiplied)
//   "CMYK"   4      4            cyan, magenta, yellow, black (0 = no ink)
//   "I;16"   1      2            uint16_t grey, native byte order
//   "I"      1      4            int32_t, native byte order
//   "F"      1      4            float, native byte order
enum class Mode { One, L, LA, P, RGB, RGBA, CMYK, I16, I32, F32 };

struct ModeTraits {
    Mode mode;
    std::string_view name;
    int bands;
    int bytes_per_pixel;
};

const ModeTraits& traits(Mode mode);
std::string_view mode_name(Mode mode);
std::optional<Mode> mode_from_name(std::string_view name);

// Size limits every decoder and every size-changing operation checks before it
// allocates. Each read has its own (Codec::open, ImageFile::open take them), as
// libpng and libspng give each decoding context its own, so that a caller can
// tighten them for one file without touching another thread's reads (every
// new image stays within the process's limits as well).
struct Limits {
    std::uint64_t max_pixels = 1'000'000'000;           // 1 gigapixel
    // A gigapixel of RGBA fits; a decoder's working memory (JPEG coefficients)
    // counts against what the picture leaves.
    std::uint64_t max_bytes = std::uint64_t{4} << 30;   // 4 GiB of pixel data
};
// The process's limits: every read starts from a copy of them, and every new
// image and size-changing operation checks them. Set them before any reading
// starts (a fuzzer does); for one read, pass that read its own.
Limits& limits();

// Throws an Error naming `what` when width x height pixels of `bytes_per_pixel`
// would be empty, overflow, or pass `within`. Returns the byte count.
std::size_t checked_image_bytes(std::int64_t width, std::int64_t height, int bytes_per_pixel,
                                std::string_view what = "image", const Limits& within = limits());

// An image value. Copies share their pixel buffer until one of them writes
// (copy-on-write), so copying even a very large image costs no pixel copy;
// they share their info map the same way, so an ICC profile of any size is
// not copied with the picture either.
// The buffer is 64-byte aligned; rows of 1 KiB or more are padded to keep
// each one aligned, shorter rows and rows of 3-byte pixels are packed: use
// stride(), not width * bpp.
class RasterImage {
public:
    RasterImage() = default;
    // Whether a new image's bytes are cleared; operations that write every
    // pixel skip the clearing. A cleared or Resident buffer of 1 MiB or more
    // has its pages made resident on every core first (see big_bytes_to_fill):
    // Resident is for a writer that surely fills the whole picture while what
    // it reads stays (an operation, a copy); Uninitialized for a decoder,
    // which may stop early on a damaged file or let go of its input as it
    // writes, where pages had at once would raise the peak.
    enum class Fill { Zero, Uninitialized, Resident };
    // Whether rows may be padded for alignment, or must follow one another
    // (for a library that writes the whole picture as one run of pixels).
    enum class Rows { Aligned, Packed };
    // A new image. Fails past the limits.
    RasterImage(Mode mode, int width, int height, Fill fill = Fill::Zero, Rows rows = Rows::Aligned);

    bool empty() const { return width_ == 0 || height_ == 0; }
    Mode mode() const { return mode_; }
    std::string_view mode_name() const { return imaging::mode_name(mode_); }
    int width() const { return width_; }
    int height() const { return height_; }
    int bands() const { return traits(mode_).bands; }
    int bytes_per_pixel() const { return traits(mode_).bytes_per_pixel; }
    std::size_t stride() const { return stride_; }
    // Bytes of pixel data in one row, without padding.
    std::size_t row_bytes() const { return std::size_t(width_) * bytes_per_pixel(); }

    // Never copies.
    const std::uint8_t* const_row(int y) const { return data_ + std::size_t(y) * stride_; }
    // Detaches first when the buffer is shared.
    std::uint8_t* mutable_row(int y);

    // Identifies the pixel buffer; two images share pixels when these are equal.
    const void* buffer_identity() const { return buffer_.get(); }

    // The file format a decoder recognised ("PNG", "JPEG" ...), absent for
    // images the program makes.
    const std::optional<std::string>& format() const { return format_; }
    void set_format(std::optional<std::string> format) { format_ = std::move(format); }

    // Detaches first when the map is shared: hold the reference only while
    // no copy of the image is made.
    InfoMap& info();
    const InfoMap& info() const;
    // Takes `source`'s info map, shared until one of the two changes it.
    void share_info(const RasterImage& source) { info_ = source.info_; }

    // RGB triples for mode "P"; up to 256 entries.
    const std::vector<std::uint8_t>& palette() const { return palette_; }
    void set_palette(std::vector<std::uint8_t> rgb_triples) { palette_ = std::move(rgb_triples); }
    int palette_size() const { return int(palette_.size() / 3); }

    // Mode, size, palette and pixels equal (format and info are not compared).
    bool same_pixels(const RasterImage& other) const;

private:
    struct Buffer;
    void detach();

    Mode mode_ = Mode::RGB;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::shared_ptr<Buffer> buffer_;
    std::uint8_t* data_ = nullptr;
    std::optional<std::string> format_;
    std::shared_ptr<InfoMap> info_;  // null: empty
    std::vector<std::uint8_t> palette_;
};

// A new image of the same mode, size, palette, format and info, whose pixels
// are to be written by the caller (they start as zero unless asked not to).
RasterImage blank_like(const RasterImage& image, RasterImage::Fill fill = RasterImage::Fill::Zero);

}  // namespace imaging
