/*
 * Converts between the bitmap form of an icon frame and "RGBA" pictures. Decoding first validates
 * the header and turns it into byte offsets, then reads the colour rows, and finally settles alpha
 * from either the fourth channel or the 1-bit mask stored after the colours. Encoding writes one
 * fixed shape: a 40-byte header, 32-bit rows, then a mask. In both directions rows run bottom-up
 * in the entry and top-down in the picture, and the header's height counts colour and mask rows
 * together.
 */
#include "imaging/codecs/ico_dib.h"

#include <cstring>
#include <string>

#include "imaging/codecs/ico_bytes.h"
#include "imaging/error.h"

namespace imaging::ico {

namespace {

constexpr std::uint32_t INFO_HEADER_SIZE = 40;  // BITMAPINFOHEADER; V4 and V5 extend it

// Bytes of one row padded to 32 bits, as bitmaps store them.
std::uint64_t padded_row_bytes(std::uint64_t width, std::uint64_t bits) { return (width * bits + 31) / 32 * 4; }

// Offsets count from the start of the entry, and the mask begins right where the colour rows end.
// `height` is the picture's own, already halved, and `palette` stays empty above 8 bits.
struct Layout {
    int width = 0;
    int height = 0;
    int bits = 0;
    std::vector<std::uint8_t> palette;  // BGRX quads of the colour table
    std::uint64_t pixels_at = 0;
    std::uint64_t xor_stride = 0;
    std::uint64_t mask_at = 0;
    std::uint64_t mask_stride = 0;
};

// Throws unless the header, colour table and colour rows all fit in the entry. The mask's extent
// is only computed here; decode_dib checks it if it needs the mask.
Layout read_layout(std::span<const std::uint8_t> entry, const std::string& where) {
    if (entry.size() < INFO_HEADER_SIZE) throw Error(where + " is too short for a bitmap header");
    const std::uint32_t header_size = le32(entry, 0);
    if (header_size < INFO_HEADER_SIZE || header_size > entry.size())
        throw Error(where + " has a bitmap header of " + std::to_string(header_size) +
                    " bytes, which is not a header icons use");
    const auto width = std::int32_t(le32(entry, 4));
    // Read as signed, so a negative height fails the test below. A 32-row icon stores 64 here.
    const auto doubled_height = std::int32_t(le32(entry, 8));
    const int bits = le16(entry, 14);
    const std::uint32_t compression = le32(entry, 16);
    const std::uint32_t colours_used = le32(entry, 32);
    // A doubled height of 1 would halve to a picture without rows.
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
    // Called for its check alone, before decode_dib allocates the picture.
    checked_image_bytes(layout.width, layout.height, 4, where);

    // A colour table follows the header: all 2^bits entries unless the header
    // names fewer; deeper bitmaps may carry an optional one that is skipped.
    const std::uint64_t table_entries = colours_used ? colours_used : (bits <= 8 ? 1u << bits : 0u);
    if (bits <= 8 && table_entries > (1u << bits))
        throw Error(where + " names " + std::to_string(colours_used) + " palette colours for a " +
                    std::to_string(bits) + "-bit bitmap");
    // The sum is 64-bit because `colours_used` is unbounded for 24- and 32-bit bitmaps. An 8-bit
    // bitmap naming no count ends its table at 40 + 256 * 4 = 1064.
    const std::uint64_t table_end = header_size + table_entries * 4;
    // Padding matters for narrow pixels: 17 pixels of 24 bits are 408 bits, stored as 13 words or
    // 52 bytes, while the mask row for the same width takes 4.
    layout.xor_stride = padded_row_bytes(std::uint64_t(width), std::uint64_t(bits));
    layout.pixels_at = table_end;
    layout.mask_at = table_end + layout.xor_stride * std::uint64_t(layout.height);
    layout.mask_stride = padded_row_bytes(std::uint64_t(width), 1);
    if (layout.mask_at > entry.size())
        throw Error(where + " is truncated: its bitmap needs " + std::to_string(layout.mask_at) +
                    " bytes, the entry holds " + std::to_string(entry.size()));
    // Must follow the size check above, which also proves that the table lies inside the entry.
    if (bits <= 8) layout.palette.assign(entry.begin() + header_size, entry.begin() + std::ptrdiff_t(table_end));
    return layout;
}

// One bottom-up source row into one top-down "RGBA" row; alpha starts opaque.
void decode_row(const Layout& layout, const std::uint8_t* src, std::uint8_t* dst) {
    const std::size_t colours = layout.palette.size() / 4;
    for (int x = 0; x < layout.width; ++x, dst += 4) {
        if (layout.bits <= 8) {
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives two pixels per
            // byte and shift 0, so the index is the low half of src[1].
            const int per_byte = 8 / layout.bits;
            const int shift = 8 - layout.bits * (x % per_byte + 1);
            const std::size_t index = (src[x / per_byte] >> shift) & ((1u << layout.bits) - 1);
            // An index past a short colour table shows black, as other viewers do.
            const std::uint8_t* quad = index < colours ? &layout.palette[index * 4] : nullptr;
            dst[0] = quad ? quad[2] : 0;
            dst[1] = quad ? quad[1] : 0;
            dst[2] = quad ? quad[0] : 0;
            dst[3] = 255;
        } else {
            // Steps 3 or 4 bytes per pixel and swaps stored blue, green, red into RGB order.
            const std::uint8_t* p = src + std::size_t(x) * std::size_t(layout.bits / 8);
            dst[0] = p[2];
            dst[1] = p[1];
            dst[2] = p[0];
            dst[3] = layout.bits == 32 ? p[3] : 255;
        }
    }
}

// A fully transparent picture looks the same as one whose alpha was never filled in; both return
// false and leave the decision to the mask.
bool has_alpha_channel(const RasterImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.const_row(y);
        for (int x = 0; x < image.width(); ++x)
            if (row[4 * x + 3] != 0) return true;
    }
    return false;
}

}  // namespace

RasterImage decode_dib(std::span<const std::uint8_t> entry, int frame) {
    const std::string where = "ICO: frame " + std::to_string(frame);
    const Layout layout = read_layout(entry, where);
    // Can start uninitialized because decode_row writes all four bytes of each pixel.
    RasterImage image(Mode::RGBA, layout.width, layout.height, RasterImage::Fill::Uninitialized);
    for (int y = 0; y < layout.height; ++y) {
        // The last stored row is the top one: with 32 rows, y = 0 reads stored row 31.
        const std::uint64_t at = layout.pixels_at + layout.xor_stride * std::uint64_t(layout.height - 1 - y);
        decode_row(layout, entry.data() + at, image.mutable_row(y));
    }
    // Returns before the mask is measured, so a 32-bit entry with real alpha decodes even when its
    // mask is cut short or absent.
    if (layout.bits == 32 && has_alpha_channel(image)) return image;

    // A 32-bit bitmap with no alpha at all is an old-style icon: the mask decides, as below.
    const std::uint64_t mask_end = layout.mask_at + layout.mask_stride * std::uint64_t(layout.height);
    if (mask_end > entry.size())
        throw Error(where + " is truncated: its transparency mask needs " + std::to_string(mask_end) +
                    " bytes, the entry holds " + std::to_string(entry.size()));
    // Replaces the alpha from decode_row completely. A set bit means transparent, highest bit
    // first: x = 10 tests bit 5 of mask[1].
    for (int y = 0; y < layout.height; ++y) {
        const std::uint8_t* mask = entry.data() + layout.mask_at + layout.mask_stride * std::uint64_t(layout.height - 1 - y);
        std::uint8_t* row = image.mutable_row(y);
        for (int x = 0; x < layout.width; ++x)
            row[4 * x + 3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return image;
}

// Expects four bytes per pixel in "RGBA" order, as the row loops step by 4 without looking at the
// mode.
std::vector<std::uint8_t> encode_dib(const RasterImage& rgba) {
    const auto width = std::uint32_t(rgba.width());
    const auto height = std::uint32_t(rgba.height());
    const auto xor_stride = std::uint32_t(padded_row_bytes(width, 32));
    const auto mask_stride = std::uint32_t(padded_row_bytes(width, 1));
    // Covers both planes: a 16 x 16 icon needs (64 + 4) * 16 = 1088 bytes.
    const std::uint32_t data_bytes = (xor_stride + mask_stride) * height;

    std::vector<std::uint8_t> out;
    out.reserve(INFO_HEADER_SIZE + data_bytes);
    put_le32(out, INFO_HEADER_SIZE);
    put_le32(out, width);
    // Doubled to count the mask rows too; read_layout halves it again.
    put_le32(out, height * 2);
    put_le16(out, 1);   // planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, 0);   // uncompressed
    put_le32(out, data_bytes);
    // These 16 zero bytes bring the header to the 40 bytes it declares.
    for (int i = 0; i < 4; ++i) put_le32(out, 0);  // resolution, colour counts

    // Rows need no padding, since 32-bit pixels always fill whole words.
    for (int y = int(height) - 1; y >= 0; --y) {
        const std::uint8_t* p = rgba.const_row(y);
        for (std::uint32_t x = 0; x < width; ++x, p += 4) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
    for (int y = int(height) - 1; y >= 0; --y) {
        // Starting from zeros leaves the padding bits clear. Only alpha 0 sets a bit; partly
        // transparent pixels count as visible here and keep their real alpha in the colour rows. A
        // picture with alpha 0 everywhere gets a full mask, so decode_dib, which then falls back
        // to the mask, still returns it transparent.
        std::vector<std::uint8_t> mask(mask_stride, 0);
        const std::uint8_t* p = rgba.const_row(y);
        for (std::uint32_t x = 0; x < width; ++x)
            if (p[4 * x + 3] == 0) mask[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

}  // namespace imaging::ico
