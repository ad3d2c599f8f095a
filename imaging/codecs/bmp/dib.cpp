#include "imaging/codecs/bmp/dib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/byte_order.h"
#include "imaging/error.h"
#include "imaging/ops/sample_scaling.h"

namespace imaging {

namespace {

// Compression codes of the header; OS/2 2.x headers reuse 3 and 4 for their own schemes.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kJpeg = 4;
constexpr std::uint32_t kPng = 5;
constexpr std::uint32_t kAlphaBitfields = 6;
constexpr std::uint32_t kOs2Huffman = 3;
constexpr std::uint32_t kOs2Rle24 = 4;
constexpr std::uint32_t kRle24 = 0x100;  // our own code for OS/2 RLE24, apart from the Windows ones
constexpr std::uint32_t kLinkedProfile = 0x4C494E4B;  // 'LINK': a V5 header names a profile file

// Bounds-checked little-endian reads over the DIB; faults name the format.
class Reader {
public:
    Reader(std::span<const std::uint8_t> data, const DibOptions& options) : data_(data), options_(options) {}

    [[noreturn]] void fail(const std::string& cause) const {
        throw Error(std::string(options_.format) + ": " + cause);
    }
    void need(std::uint64_t at, std::uint64_t count) const {
        if (at > data_.size() || count > data_.size() - at)
            fail("file is truncated at byte " + std::to_string(options_.file_offset + data_.size()));
    }
    std::uint8_t u8(std::size_t at) const {
        need(at, 1);
        return data_[at];
    }
    std::uint16_t u16(std::size_t at) const {
        need(at, 2);
        return load_le16(data_, at);
    }
    std::uint32_t u32(std::size_t at) const {
        need(at, 4);
        return load_le32(data_, at);
    }
    std::size_t size() const { return data_.size(); }
    const std::uint8_t* at(std::size_t offset) const { return data_.data() + offset; }
    std::size_t file_offset(std::size_t offset) const { return options_.file_offset + offset; }

private:
    std::span<const std::uint8_t> data_;
    const DibOptions& options_;
};

struct Header {
    std::uint32_t size = 0;
    bool core = false;  // 12-byte OS/2 1.x header: 16-bit sizes, 3-byte palette entries
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool top_down = false;
    int bit_count = 0;
    std::uint32_t compression = kRgb;
    std::int32_t x_ppm = 0;
    std::int32_t y_ppm = 0;
    std::uint32_t colors_used = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
    std::size_t masks_end = 0;              // where the palette starts
    std::uint32_t profile_offset = 0;       // embedded or linked profile, from the header's start
    std::uint32_t profile_size = 0;
    bool profile_embedded = false;          // an ICC profile, not a file name
};

bool is_os2_v2_size(std::uint32_t size) {
    return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
}

// The Windows header whose fields a header of `size` bytes (40 or more, not
// OS/2's) holds: its own, or the largest known one it covers.
std::uint32_t windows_fields(std::uint32_t size) {
    std::uint32_t fields = kDibInfoHeaderSize;
    for (std::uint32_t known : {52u, 56u, 108u, 124u})
        if (size >= known) fields = known;
    return fields;
}

Header read_header(const Reader& in, const DibOptions& options) {
    Header h;
    h.size = in.u32(0);
    if (h.size == 12) {
        h.core = true;
        h.width = in.u16(4);
        h.height = in.u16(6);
        h.bit_count = in.u16(10);
        h.masks_end = 12;
    } else if (h.size >= 16) {
        in.need(0, h.size);
        // Shortened OS/2 2.x headers end early; their missing fields are zero.
        const auto field = [&](std::size_t at) { return at + 4 <= h.size ? in.u32(at) : 0u; };
        h.width = std::int32_t(in.u32(4));
        h.height = std::int32_t(in.u32(8));
        h.bit_count = in.u16(14);
        h.compression = field(16);
        h.x_ppm = std::int32_t(field(24));
        h.y_ppm = std::int32_t(field(28));
        h.colors_used = field(32);
        h.masks_end = h.size;
        const std::uint32_t fields = is_os2_v2_size(h.size) ? 0 : windows_fields(h.size);
        if (is_os2_v2_size(h.size)) {
            if (h.compression == kOs2Huffman) in.fail("OS/2 Huffman-compressed bitmaps are not supported");
            if (h.compression == kOs2Rle24) h.compression = kRle24;
        } else if (h.compression == kDibBitfields || h.compression == kAlphaBitfields) {
            const int count = h.compression == kAlphaBitfields ? 4 : 3;
            // Headers from V2 on hold the masks; a 40-byte one is followed by them.
            const std::size_t at = fields >= 52 ? 40 : h.size;
            for (int i = 0; i < count; ++i) h.masks[std::size_t(i)] = in.u32(at + 4 * std::size_t(i));
            if (fields >= 56) h.masks[3] = in.u32(52);
            if (fields == 40) h.masks_end += 4 * std::size_t(count);
        } else if (fields >= 56 && h.compression == kRgb && h.bit_count == 32) {
            // Blue, green and red stay bytes; the header still says which bits are alpha.
            h.masks[3] = in.u32(52);
        }
        const std::uint32_t colour_space = fields >= 124 ? in.u32(56) : 0;
        if (colour_space == kDibEmbeddedProfile || colour_space == kLinkedProfile) {
            h.profile_offset = in.u32(112);
            h.profile_size = in.u32(116);
            h.profile_embedded = colour_space == kDibEmbeddedProfile;
        }
    } else {
        in.fail("unsupported bitmap header size " + std::to_string(h.size));
    }

    switch (h.compression) {
        case kRgb: case kRle8: case kRle4: case kDibBitfields: case kAlphaBitfields: case kRle24: break;
        case kJpeg: in.fail("JPEG-compressed bitmaps are not supported");
        case kPng: in.fail("PNG-compressed bitmaps are not supported");
        default: in.fail("unknown compression " + std::to_string(h.compression));
    }
    switch (h.bit_count) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default: in.fail("unsupported bit depth " + std::to_string(h.bit_count));
    }
    const bool fits = (h.compression == kRle8 && h.bit_count == 8) ||
                      (h.compression == kRle4 && h.bit_count == 4) ||
                      (h.compression == kRle24 && h.bit_count == 24) ||
                      ((h.compression == kDibBitfields || h.compression == kAlphaBitfields) &&
                       (h.bit_count == 16 || h.bit_count == 32)) ||
                      h.compression == kRgb;
    if (!fits)
        in.fail("compression " + std::to_string(h.compression) + " does not go with a bit depth of " +
                std::to_string(h.bit_count));
    if (h.width <= 0) in.fail("invalid width " + std::to_string(h.width));
    if (h.height < 0) {
        h.top_down = true;
        h.height = -h.height;
    }
    if (options.halve_height) h.height /= 2;
    if (h.height == 0) in.fail("invalid height 0");
    return h;
}

// A channel of a packed pixel: (value & mask) >> shift, scaled to 0..255.
class Channel {
public:
    explicit Channel(std::uint32_t mask) : mask_(mask) {
        if (mask == 0) return;
        shift_ = std::countr_zero(mask);
        max_ = mask >> shift_;
        bits_ = std::bit_width(max_);
        if (max_ <= 0xFFFF) {
            table_.resize(std::size_t(max_) + 1);
            for (std::uint32_t v = 0; v <= max_; ++v) table_[v] = scale(v);
        }
    }
    bool present() const { return mask_ != 0; }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (mask_ == 0) return 0;
        const std::uint32_t v = (pixel & mask_) >> shift_;
        return table_.empty() ? scale(v) : table_[v];
    }

private:
    std::uint8_t scale(std::uint32_t v) const { return to_8bit(v, bits_); }
    std::uint32_t mask_;
    int shift_ = 0;
    std::uint32_t max_ = 1;
    int bits_ = 1;
    std::vector<std::uint8_t> table_;
};

struct Palette {
    std::vector<std::uint8_t> rgb;  // triples
    bool black_and_white = false;   // exactly two entries, black and white: mode "1"
    // The "1" value of each index: 255 where the entry is white.
    std::array<std::uint8_t, 256> one_value{};
};

std::size_t palette_entry_bytes(const Header& h) { return h.core ? 3 : 4; }

// The entries the header declares: its count, where it names one, else the largest palette.
std::size_t declared_palette_entries(const Reader& in, const Header& h) {
    if (h.colors_used > 256)
        in.fail("palette of " + std::to_string(h.colors_used) + " colours is more than any bitmap can use");
    const std::size_t largest = std::size_t{1} << h.bit_count;
    return h.colors_used ? std::min<std::size_t>(h.colors_used, largest) : largest;
}

Palette read_palette(const Reader& in, const Header& h, std::size_t pixel_offset) {
    const std::size_t entry = palette_entry_bytes(h);
    const std::size_t room = (pixel_offset - h.masks_end) / entry;
    // A count of 0 means the largest palette; writers often store fewer
    // entries then, and some claim more than they store: the entries that
    // fit before the pixels are the palette (indices past it are black).
    const std::size_t count = std::min(declared_palette_entries(in, h), room);
    if (count == 0) in.fail("the palette is missing");
    in.need(h.masks_end, count * entry);

    Palette p;
    p.rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* bgr = in.at(h.masks_end + i * entry);
        p.rgb[3 * i] = bgr[2];
        p.rgb[3 * i + 1] = bgr[1];
        p.rgb[3 * i + 2] = bgr[0];
    }
    const auto is = [&](std::size_t i, std::uint8_t v) {
        return p.rgb[3 * i] == v && p.rgb[3 * i + 1] == v && p.rgb[3 * i + 2] == v;
    };
    p.black_and_white = count == 2 && ((is(0, 0) && is(1, 255)) || (is(0, 255) && is(1, 0)));
    for (std::size_t i = 0; i < count; ++i) p.one_value[i] = is(i, 255) ? 255 : 0;
    return p;
}

// Writes one palette index, as "P" or as "1".
struct IndexWriter {
    const Palette* palette;
    bool one;
    std::uint8_t value(unsigned index) const { return one ? palette->one_value[index] : std::uint8_t(index); }
};

void unpack_indices(const std::uint8_t* in, int bits, int width, std::uint8_t* out, const IndexWriter& w) {
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % per_byte + 1);
        out[x] = w.value((in[x / per_byte] >> shift) & mask);
    }
}

bool all_fourth_bytes_zero(const Reader& in, std::size_t start, std::size_t stride, const Header& h) {
    for (std::int64_t r = 0; r < h.height; ++r) {
        const std::uint8_t* row = in.at(start + std::size_t(r) * stride);
        for (std::int64_t x = 0; x < h.width; ++x)
            if (row[4 * x + 3] != 0) return false;
    }
    return true;
}

// The image row that file row r fills.
int image_row(const Header& h, std::int64_t r) { return int(h.top_down ? r : h.height - 1 - r); }

std::uint64_t row_bits(const Header& h) { return std::uint64_t(h.width) * std::uint64_t(h.bit_count); }
std::uint64_t row_stride(const Header& h) { return dib_row_stride(std::uint64_t(h.width), std::uint64_t(h.bit_count)); }

bool is_rle(const Header& h) { return h.compression == kRle4 || h.compression == kRle8 || h.compression == kRle24; }

// The bytes every row needs; the last row's padding is often left out.
std::uint64_t uncompressed_bytes(const Header& h) {
    return row_stride(h) * std::uint64_t(h.height - 1) + (row_bits(h) + 7) / 8;
}

// Where a palette bitmap's pixels start: at `offset`, unless that lies inside
// the palette the header declares while the file holds the whole palette and
// every row after it; then the offset was written without the palette.
std::size_t palette_pixels_start(const Reader& in, const Header& h, std::size_t offset) {
    const std::uint64_t palette_end = h.masks_end + declared_palette_entries(in, h) * palette_entry_bytes(h);
    if (offset >= palette_end || is_rle(h) || palette_end > in.size()) return offset;
    return uncompressed_bytes(h) <= in.size() - palette_end ? std::size_t(palette_end) : offset;
}

std::size_t decode_uncompressed(const Reader& in, const Header& h, std::size_t start, const Palette* palette,
                                RasterImage& image) {
    const std::uint64_t stride = row_stride(h);

    const int width = int(h.width);
    const IndexWriter index{palette, image.mode() == Mode::One};
    // 16-bit BI_RGB is 5-5-5; 32-bit BI_RGB bytes of blue, green, red and the header's alpha bits.
    const std::array<std::uint32_t, 4> masks =
        h.compression != kRgb ? h.masks
        : h.bit_count == 16   ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                              : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, h.masks[3]};
    const bool bitfields = h.bit_count == 16 || (h.bit_count == 32 && (h.compression != kRgb || h.masks[3] != 0));
    const std::array<Channel, 4> channels{Channel(masks[0]), Channel(masks[1]), Channel(masks[2]), Channel(masks[3])};
    const bool alpha = image.mode() == Mode::RGBA;
    for (std::int64_t r = 0; r < h.height; ++r) {
        const std::uint8_t* src = in.at(start + std::size_t(r) * stride);
        std::uint8_t* out = image.mutable_row(image_row(h, r));
        if (palette) {
            unpack_indices(src, h.bit_count, width, out, index);
        } else if (bitfields) {
            const int bpp = h.bit_count / 8;
            const std::span<const std::uint8_t> pixels(src, std::size_t(bpp) * std::size_t(width));
            for (int x = 0; x < width; ++x) {
                const std::size_t at = std::size_t(bpp) * std::size_t(x);
                const std::uint32_t v = bpp == 2 ? load_le16(pixels, at) : load_le32(pixels, at);
                for (int c = 0; c < 3; ++c) *out++ = channels[std::size_t(c)](v);
                if (alpha) *out++ = channels[3](v);
            }
        } else {  // 24 or 32 bits of blue, green, red (and an icon's alpha)
            const int bpp = h.bit_count / 8;
            for (int x = 0; x < width; ++x, src += bpp) {
                *out++ = src[2];
                *out++ = src[1];
                *out++ = src[0];
                if (alpha) *out++ = src[3];
            }
        }
    }
    return std::min<std::size_t>(in.size(), start + stride * std::uint64_t(h.height));
}

// RLE4, RLE8 and RLE24: runs and absolute stretches, with end-of-line, delta and
// end-of-bitmap escapes. Runs past the right edge are clipped; data below the
// last row is ignored. Returns the offset past the end-of-bitmap code.
std::size_t decode_rle(const Reader& in, const Header& h, std::size_t pos, const Palette* palette,
                       RasterImage& image) {
    const IndexWriter index{palette, image.mode() == Mode::One};
    const std::int64_t width = h.width;
    std::int64_t x = 0;
    std::int64_t r = 0;  // row in file order
    std::uint8_t* row = image.mutable_row(image_row(h, 0));
    const auto put_index = [&](unsigned value) {
        if (x < width) row[x] = index.value(value);
        ++x;
    };
    const auto put_rgb = [&](const std::uint8_t* bgr) {
        if (x < width) {
            row[3 * x] = bgr[2];
            row[3 * x + 1] = bgr[1];
            row[3 * x + 2] = bgr[0];
        }
        ++x;
    };
    const auto next_rows = [&](std::int64_t count) {
        r += count;
        if (r < h.height) row = image.mutable_row(image_row(h, r));
    };

    while (r < h.height) {
        const unsigned count = in.u8(pos);
        const unsigned code = in.u8(pos + 1);
        pos += 2;
        if (count > 0) {  // a run of one value (RLE4: two alternating nibbles)
            if (h.compression == kRle24) {
                in.need(pos - 1, 3);  // blue, green, red follow the count
                const std::uint8_t* bgr = in.at(pos - 1);
                for (unsigned i = 0; i < count; ++i) put_rgb(bgr);
                pos += 2;
            } else {
                for (unsigned i = 0; i < count; ++i)
                    put_index(h.compression == kRle4 ? (i % 2 ? code & 0x0F : code >> 4) : code);
            }
            continue;
        }
        if (code == 0) {  // end of line
            x = 0;
            next_rows(1);
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // delta: move right and down
            x += in.u8(pos);
            const unsigned down = in.u8(pos + 1);
            pos += 2;
            if (down) next_rows(down);
        } else {  // an absolute stretch of `code` pixels, padded to 16 bits
            const std::size_t bytes = h.compression == kRle24 ? std::size_t(code) * 3
                                      : h.compression == kRle4 ? (code + 1) / 2
                                                               : code;
            in.need(pos, bytes);
            for (unsigned i = 0; i < code; ++i) {
                if (h.compression == kRle24) {
                    put_rgb(in.at(pos + 3 * i));
                } else if (h.compression == kRle4) {
                    const std::uint8_t b = *in.at(pos + i / 2);
                    put_index(i % 2 ? b & 0x0F : b >> 4);
                } else {
                    put_index(*in.at(pos + i));
                }
            }
            pos += bytes + (bytes & 1);
        }
    }
    return std::min(pos, in.size());
}

double resolution_dpi(std::int32_t pixels_per_metre) {
    return std::round(double(pixels_per_metre) * 0.0254 * 10000.0) / 10000.0;
}

std::string compression_name(std::uint32_t compression) {
    switch (compression) {
        case kRle8: return "rle8";
        case kRle4: return "rle4";
        case kRle24: return "rle24";
        case kDibBitfields: case kAlphaBitfields: return "bitfields";
        default: return "none";
    }
}

}  // namespace

namespace {

// What the headers and the palette say of a bitmap, before its pixels are decoded.
struct Plan {
    Header header;
    std::size_t start = 0;  // of the pixel data
    std::optional<Palette> palette;
    Mode mode = Mode::RGB;
    InfoMap info;  // "compression", "dpi", "icc_profile"
};

Plan plan_dib(const Reader& in, std::span<const std::uint8_t> dib, const DibOptions& options) {
    Plan plan;
    plan.header = read_header(in, options);
    const Header& h = plan.header;
    std::size_t& start = plan.start;
    start = options.pixel_offset;
    if (start > dib.size())
        in.fail("pixel data offset " + std::to_string(in.file_offset(start)) + " is past the end of the file");
    if (start < h.masks_end)
        in.fail("pixel data offset " + std::to_string(in.file_offset(start)) + " lies inside the header");

    if (h.bit_count <= 8) {
        start = palette_pixels_start(in, h, start);
        plan.palette = read_palette(in, h, start);
        plan.mode = plan.palette->black_and_white ? Mode::One : Mode::P;
    } else if (h.masks[3] != 0) {
        plan.mode = Mode::RGBA;
    } else if (h.bit_count == 32 && h.compression == kRgb && options.fourth_byte_is_alpha) {
        const std::uint64_t stride = std::uint64_t(h.width) * 4;
        in.need(start, stride * std::uint64_t(h.height));
        if (!all_fourth_bytes_zero(in, start, stride, h)) plan.mode = Mode::RGBA;
    }
    checked_image_bytes(h.width, h.height, traits(plan.mode).bytes_per_pixel, std::string(options.format) + " image",
                        options.limits);

    plan.info["compression"] = compression_name(h.compression);
    if (h.x_ppm > 0 && h.y_ppm > 0)
        plan.info["dpi"] = NumberPair{resolution_dpi(h.x_ppm), resolution_dpi(h.y_ppm)};
    if (h.profile_embedded && h.profile_size > 0 && h.profile_offset <= dib.size() && h.profile_size <= dib.size() - h.profile_offset)
        plan.info["icc_profile"] = imaging::Bytes(dib.begin() + h.profile_offset,
                                                  dib.begin() + h.profile_offset + h.profile_size);
    return plan;
}

}  // namespace

DibImage decode_dib(std::span<const std::uint8_t> dib, const DibOptions& options) {
    const Reader in(dib, options);
    Plan plan = plan_dib(in, dib, options);
    const Header& h = plan.header;
    const std::size_t start = plan.start;
    const bool rle = is_rle(h);
    if (!rle) in.need(start, uncompressed_bytes(h));
    // Pixels that RLE leaves undefined stay zero.
    DibImage out;
    out.image = RasterImage(plan.mode, int(h.width), int(h.height), rle ? RasterImage::Fill::Zero
                                                                         : RasterImage::Fill::Uninitialized);
    const Palette* pal = plan.palette ? &*plan.palette : nullptr;
    const std::size_t pixels_end = rle ? decode_rle(in, h, start, pal, out.image)
                                       : decode_uncompressed(in, h, start, pal, out.image);
    out.data_end = h.profile_size ? std::max<std::size_t>(pixels_end, std::uint64_t(h.profile_offset) + h.profile_size)
                                  : pixels_end;
    if (plan.mode == Mode::P) out.image.set_palette(plan.palette->rgb);
    out.image.info() = std::move(plan.info);
    return out;
}

FrameHeader dib_header(std::span<const std::uint8_t> dib, const DibOptions& options) {
    const Reader in(dib, options);
    Plan plan = plan_dib(in, dib, options);
    return {plan.mode, {int(plan.header.width), int(plan.header.height)}, std::move(plan.info)};
}

void append_dib_header(std::vector<std::uint8_t>& out, const DibHeader& header) {
    append_le32(out, header.size);
    append_le32(out, header.width);
    append_le32(out, header.height);
    append_le16(out, 1);  // planes
    append_le16(out, header.bits);
    append_le32(out, header.compression);
    append_le32(out, header.image_bytes);
    append_le32(out, header.x_pixels_per_metre);
    append_le32(out, header.y_pixels_per_metre);
    append_le32(out, header.colours_used);
    append_le32(out, 0);  // important colours: all
}

}  // namespace imaging
