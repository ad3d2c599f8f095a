#include "imaging/codecs/icons/ico_dib.h"

#include <algorithm>
#include <string>

#include "imaging/codecs/bmp/dib.h"
#include "imaging/codecs/byte_order.h"
#include "imaging/error.h"
#include "imaging/ops/convert.h"

namespace imaging::ico {

namespace {

// Where an entry's colour bitmap and AND mask lie, once the header is one icons use.
struct Layout {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::uint64_t pixels_at = 0;
    std::uint64_t bitmap_end = 0;  // past the colour rows
    std::uint64_t mask_stride = 0;
    std::uint64_t mask_bytes() const { return mask_stride * std::uint64_t(height); }
};

// Icons use uncompressed 1, 4, 8, 24 and 32-bit bitmaps under a header of at
// least 40 bytes, bottom-up; the shared bitmap reader accepts more than that,
// so the icon rules are checked here first, with messages that name the frame.
// `entry` is every byte the file holds from the entry's start on.
Layout read_layout(std::span<const std::uint8_t> entry, const std::string& where, const Limits& limits) {
    if (entry.size() < kDibInfoHeaderSize) throw Error(where + " is too short for a bitmap header");
    const std::uint32_t header_size = load_le32(entry, 0);
    if (header_size < kDibInfoHeaderSize || header_size > entry.size())
        throw Error(where + " has a bitmap header of " + std::to_string(header_size) +
                    " bytes, which is not a header icons use");
    const auto width = std::int32_t(load_le32(entry, 4));
    const auto doubled_height = std::int32_t(load_le32(entry, 8));
    const int bits = load_le16(entry, 14);
    const std::uint32_t compression = load_le32(entry, 16);
    const std::uint32_t colours_used = load_le32(entry, 32);
    if (width <= 0 || doubled_height < 2)
        throw Error(where + " has a bitmap of " + std::to_string(width) + " x " +
                    std::to_string(doubled_height) + " (height doubled), which is not a valid size");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        throw Error(where + " has a bitmap of " + std::to_string(bits) + " bits per pixel, which is not supported");
    if (compression != 0)
        throw Error(where + " has compressed bitmap data (type " + std::to_string(compression) +
                    "), which icons do not use");

    Layout layout;
    layout.width = width;
    layout.height = doubled_height / 2;
    layout.bits = bits;
    checked_image_bytes(layout.width, layout.height, 4, where, limits);

    // A colour table follows the header: all 2^bits entries unless the header
    // names fewer; deeper bitmaps may carry an optional one that is skipped.
    const std::uint64_t table_entries = colours_used ? colours_used : (bits <= 8 ? 1u << bits : 0u);
    if (bits <= 8 && table_entries > (1u << bits))
        throw Error(where + " names " + std::to_string(colours_used) + " palette colours for a " +
                    std::to_string(bits) + "-bit bitmap");
    layout.pixels_at = header_size + table_entries * 4;
    layout.bitmap_end =
        layout.pixels_at + dib_row_stride(std::uint64_t(width), std::uint64_t(bits)) * std::uint64_t(layout.height);
    layout.mask_stride = dib_row_stride(std::uint64_t(width), 1);
    if (layout.bitmap_end > entry.size())
        throw Error(where + " is truncated: its bitmap needs " + std::to_string(layout.bitmap_end) +
                    " bytes, the file holds " + std::to_string(entry.size()) + " from the entry on");
    return layout;
}

// The entry's bytes: as many as the directory gives it, or where that is too
// few for its bitmap and mask, what the file holds of them.
std::span<const std::uint8_t> entry_bytes(std::span<const std::uint8_t> to_file_end, std::size_t directory_size,
                                          const Layout& layout) {
    const std::uint64_t needed = layout.bitmap_end + layout.mask_bytes();
    if (directory_size >= needed) return to_file_end.first(directory_size);
    return to_file_end.first(std::size_t(std::min<std::uint64_t>(needed, to_file_end.size())));
}

// Clears alpha where the bottom-up AND mask at `mask_at` has a bit set. A
// mask that would reach past the entry is not there: the picture stays opaque.
void apply_and_mask(std::span<const std::uint8_t> entry, const Layout& layout, std::uint64_t mask_at,
                    RasterImage& rgba) {
    if (mask_at > entry.size() || layout.mask_bytes() > entry.size() - mask_at) return;
    for (int y = 0; y < layout.height; ++y) {
        const std::uint8_t* mask = entry.data() + mask_at + layout.mask_stride * std::uint64_t(layout.height - 1 - y);
        std::uint8_t* row = rgba.mutable_row(y);
        for (int x = 0; x < layout.width; ++x)
            row[4 * x + 3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
}

DibOptions dib_options(const Layout& layout, const std::string& where, const Limits& limits) {
    DibOptions options;
    options.format = where;
    options.pixel_offset = std::size_t(layout.pixels_at);
    options.halve_height = true;
    options.fourth_byte_is_alpha = true;
    options.limits = limits;
    return options;
}

std::string frame_name(int frame) { return "ICO: frame " + std::to_string(frame); }

}  // namespace

RasterImage decode_entry_bitmap(std::span<const std::uint8_t> to_file_end, std::size_t directory_size, int frame,
                                const Limits& limits) {
    const std::string where = frame_name(frame);
    const Layout layout = read_layout(to_file_end, where, limits);
    const std::span<const std::uint8_t> entry = entry_bytes(to_file_end, directory_size, layout);
    DibImage dib = imaging::decode_dib(entry, dib_options(layout, where, limits));
    // A 32-bit bitmap whose fourth bytes are not all zero carries its own
    // alpha and needs no mask (which may then be cut short); with no alpha at
    // all it is an old-style icon, and the mask decides, as for other depths.
    const bool own_alpha = dib.image.mode() == Mode::RGBA;
    RasterImage rgba = convert(dib.image, Mode::RGBA);
    // Icon frames carry no bitmap details (compression, resolution, profile).
    rgba.info() = InfoMap{};
    if (!own_alpha) apply_and_mask(entry, layout, dib.data_end, rgba);
    return rgba;
}

FrameHeader entry_bitmap_header(std::span<const std::uint8_t> to_file_end, std::size_t directory_size, int frame,
                                const Limits& limits) {
    const std::string where = frame_name(frame);
    const Layout layout = read_layout(to_file_end, where, limits);
    // For the bitmap reader's own checks.
    dib_header(entry_bytes(to_file_end, directory_size, layout), dib_options(layout, where, limits));
    return {Mode::RGBA, {layout.width, layout.height}, {}};
}

std::vector<std::uint8_t> encode_dib(const RasterImage& rgba) {
    const auto width = std::uint32_t(rgba.width());
    const auto height = std::uint32_t(rgba.height());
    const auto xor_stride = std::uint32_t(dib_row_stride(width, 32));
    const auto mask_stride = std::uint32_t(dib_row_stride(width, 1));
    const std::uint32_t data_bytes = (xor_stride + mask_stride) * height;

    std::vector<std::uint8_t> out;
    out.reserve(kDibInfoHeaderSize + data_bytes);
    append_dib_header(out, {.width = width, .height = height * 2, .bits = 32, .image_bytes = data_bytes});

    for (int y = int(height) - 1; y >= 0; --y) {
        const std::uint8_t* p = rgba.const_row(y);
        for (std::uint32_t x = 0; x < width; ++x, p += 4) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
    for (int y = int(height) - 1; y >= 0; --y) {
        std::vector<std::uint8_t> mask(mask_stride, 0);
        const std::uint8_t* p = rgba.const_row(y);
        for (std::uint32_t x = 0; x < width; ++x)
            if (p[4 * x + 3] == 0) mask[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

}  // namespace imaging::ico
