// Windows and OS/2 bitmap files: a 14-byte file header in front of a DIB.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "imaging/codecs/bmp/bmp_rle.h"
#include "imaging/codecs/bmp/dib.h"
#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/codecs/stored_form.h"
#include "imaging/error.h"

namespace imaging {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kSrgbColourSpace = 0x73524742;        // 'sRGB'
constexpr std::uint32_t kIntentImages = 4;                    // LCS_GM_IMAGES
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;

// Any header size from the smallest on: a damaged one is reported as a BMP's fault.
bool sniff_bmp(std::span<const std::uint8_t> head) {
    return head.size() >= 18 && head[0] == 'B' && head[1] == 'M' && load_le32(head, 14) >= 12;
}

class BmpReader : public FrameReader {
public:
    BmpReader(FileBytes bytes, const Limits& limits) : bytes_(std::move(bytes)), limits_(limits) {
        if (bytes_->size() < kFileHeaderSize + 4)
            throw Error("BMP: file is truncated at byte " + std::to_string(bytes_->size()));
    }

    // The file is read once for each: its pages are let go afterwards, so
    // that the picture and its profile are held, not the file beside them.
    RasterImage read_frame(int n) override {
        const auto data = dib(n);
        RasterImage image = decode_dib(data, options()).image;
        bytes_->done_with(0, bytes_->size());
        return image;
    }
    FrameHeader read_header(int n) override {
        const auto data = dib(n);
        FrameHeader header = dib_header(data, options());
        bytes_->done_with(0, bytes_->size());
        return header;
    }

private:
    std::span<const std::uint8_t> dib(int n) const {
        if (n != 0) throw EndOfFrames("BMP: frame " + std::to_string(n) + " does not exist; the file holds one image");
        return std::span<const std::uint8_t>(*bytes_).subspan(kFileHeaderSize);
    }

    DibOptions options() const {
        const std::uint32_t offset = load_le32(*bytes_, 10);
        if (offset < kFileHeaderSize)
            throw Error("BMP: pixel data offset " + std::to_string(offset) + " lies inside the file header");
        DibOptions options;
        options.pixel_offset = offset - kFileHeaderSize;
        options.file_offset = kFileHeaderSize;
        options.limits = limits_;
        return options;
    }

    FileBytes bytes_;
    Limits limits_;
};

std::unique_ptr<FrameReader> open_bmp(FileBytes bytes, const Limits& limits) {
    return std::make_unique<BmpReader>(std::move(bytes), limits);
}

std::int32_t pixels_per_metre(const Number& dpi) {
    const double ppm = std::round(dpi.as_double() / 0.0254);
    if (!(ppm > 0)) return 0;
    return std::int32_t(std::min(ppm, double(std::numeric_limits<std::int32_t>::max())));
}

// The BMP layout of one image mode: bits per pixel, palette and compression.
struct Layout {
    int bits = 24;
    std::vector<std::uint8_t> palette;  // RGB triples
    std::uint32_t compression = 0;
};

// An RLE scheme the picture came with: RLE4 while its indices fit in 4 bits,
// else RLE8 (which holds any palette picture); 0 for none.
std::uint32_t rle_kept(const RasterImage& image, const Layout& layout) {
    const std::string* name = value_as<std::string>(compression_of(image.info()));
    if (!name || (*name != "rle4" && *name != "rle8") || layout.palette.empty()) return 0;
    if (*name == "rle4" && layout.palette.size() <= 16 * 3) {
        bool fits = true;  // "1" is indices 0 and 1, stored as 0 and 255
        for (int y = 0; y < image.height() && fits && image.mode() != Mode::One; ++y)
            fits = std::all_of(image.const_row(y), image.const_row(y) + image.width(),
                               [](std::uint8_t index) { return index < 16; });
        if (fits) return kRle4;
    }
    return kRle8;
}

Layout layout_for(const RasterImage& image) {
    Layout layout;
    switch (image.mode()) {
        case Mode::One:
            layout.bits = 1;
            layout.palette = {0, 0, 0, 255, 255, 255};
            break;
        case Mode::L:
            layout.bits = 8;
            for (int i = 0; i < 256; ++i) layout.palette.insert(layout.palette.end(), 3, std::uint8_t(i));
            break;
        case Mode::P:
            if (image.palette_size() == 0) throw Error("cannot write a palette image without a palette as BMP");
            layout.bits = 8;
            layout.palette.assign(image.palette().begin(), image.palette().begin() + 3 * std::min(256, image.palette_size()));
            break;
        case Mode::RGB: layout.bits = 24; break;
        case Mode::RGBA: layout.bits = 32; break;
        default: throw Error("cannot write mode " + std::string(image.mode_name()) + " as BMP");
    }
    layout.compression = rle_kept(image, layout);
    if (layout.compression == kRle4) layout.bits = 4;
    if (layout.compression == kRle8) layout.bits = 8;
    return layout;
}

// The palette indices of one row of a "1", "L" or "P" picture.
void index_row(const RasterImage& image, int y, std::vector<std::uint8_t>& indices) {
    const std::uint8_t* in = image.const_row(y);
    if (image.mode() == Mode::One)
        std::transform(in, in + image.width(), indices.begin(), [](std::uint8_t v) { return std::uint8_t(v != 0); });
    else
        std::copy_n(in, image.width(), indices.begin());
}

// The rows, bottom-up, run-length encoded.
std::vector<std::uint8_t> rle_pixels(const RasterImage& image, const Layout& layout) {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> indices(std::size_t(image.width()));
    for (int y = image.height() - 1; y >= 0; --y) {
        index_row(image, y, indices);
        append_rle_row(indices.data(), image.width(), layout.bits, pixels);
    }
    append_rle_end(pixels);
    return pixels;
}

// One row as stored: blue-green-red order, padded with zeros to `stride`.
void put_row(const RasterImage& image, int y, std::size_t stride, std::vector<std::uint8_t>& out) {
    const std::uint8_t* in = image.const_row(y);
    const std::size_t start = out.size();
    out.resize(start + stride, 0);
    std::uint8_t* dst = out.data() + start;
    const int w = image.width();
    switch (image.mode()) {
        case Mode::One:
            for (int x = 0; x < w; ++x)
                if (in[x]) dst[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            break;
        case Mode::L: case Mode::P:
            std::copy_n(in, w, dst);
            break;
        case Mode::RGB:
            for (int x = 0; x < w; ++x, in += 3, dst += 3) {
                dst[0] = in[2];
                dst[1] = in[1];
                dst[2] = in[0];
            }
            break;
        default:  // RGBA
            for (int x = 0; x < w; ++x, in += 4, dst += 4) {
                dst[0] = in[2];
                dst[1] = in[1];
                dst[2] = in[0];
                dst[3] = in[3];
            }
            break;
    }
}

// 1-bit "1", 8-bit "L" (grey palette) and "P", 24-bit "RGB", and 32-bit "RGBA"
// with a V5 header and an alpha mask; "LA" and palettes with transparency go
// in as "RGBA", other modes as their nearest (stored_form.h). A picture that
// came from an RLE8 or RLE4 file is written with RLE again. An "icc_profile"
// in the image's info is embedded (V5 header); "dpi" becomes pixels per
// metre. Rows bottom-up.
constexpr StoredLayouts kLayouts{{Mode::One, Mode::L, Mode::P, Mode::RGB, Mode::RGBA}};

// Rows go to the sink in bands of about this many bytes.
constexpr std::size_t kBandBytes = 1u << 20;

void encode_bmp(const RasterImage& given, const SaveOptions& options, ByteSink& sink) {
    const RasterImage image = stored_form(given, bmp_codec());
    const Layout layout = layout_for(image);
    const std::vector<std::uint8_t> rle = layout.compression ? rle_pixels(image, layout) : std::vector<std::uint8_t>{};
    const Bytes* profile = value_as<Bytes>(icc_profile_of(image.info()));
    const bool v5 = image.mode() == Mode::RGBA || (profile && !profile->empty());

    const std::uint32_t header_size = v5 ? kV5HeaderSize : kDibInfoHeaderSize;
    const std::uint64_t stride = dib_row_stride(std::uint64_t(image.width()), std::uint64_t(layout.bits));
    const std::uint64_t pixel_bytes = layout.compression ? rle.size() : stride * std::uint64_t(image.height());
    const std::uint64_t pixel_offset = kFileHeaderSize + header_size + layout.palette.size() / 3 * 4;
    const std::uint64_t profile_size = profile ? profile->size() : 0;
    const std::uint64_t file_size = pixel_offset + pixel_bytes + profile_size;
    if (file_size > std::numeric_limits<std::uint32_t>::max())
        throw Error("image of " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                    " pixels is too large for a BMP file");

    std::vector<std::uint8_t> out;
    out.reserve(kBandBytes + std::size_t(stride));
    append_le16(out, 'B' | 'M' << 8);
    append_le32(out, std::uint32_t(file_size));
    append_le32(out, 0);
    append_le32(out, std::uint32_t(pixel_offset));

    append_dib_header(out, {.size = header_size,
                            .width = std::uint32_t(image.width()),
                            .height = std::uint32_t(image.height()),
                            .bits = std::uint32_t(layout.bits),
                            .compression = image.mode() == Mode::RGBA ? kDibBitfields : layout.compression,
                            .image_bytes = std::uint32_t(pixel_bytes),
                            .x_pixels_per_metre = std::uint32_t(options.dpi ? pixels_per_metre(options.dpi->first) : 0),
                            .y_pixels_per_metre = std::uint32_t(options.dpi ? pixels_per_metre(options.dpi->second) : 0),
                            .colours_used = std::uint32_t(layout.palette.size() / 3)});
    if (v5) {
        for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) append_le32(out, mask);
        append_le32(out, profile_size ? kDibEmbeddedProfile : kSrgbColourSpace);
        out.resize(out.size() + 36 + 12, 0);  // colour space end points and gammas: unused
        append_le32(out, kIntentImages);
        // The profile follows the pixels; its offset counts from the header's start.
        append_le32(out, profile_size ? std::uint32_t(pixel_offset + pixel_bytes - kFileHeaderSize) : 0);
        append_le32(out, std::uint32_t(profile_size));
        append_le32(out, 0);
    }
    for (std::size_t i = 0; i < layout.palette.size(); i += 3)
        out.insert(out.end(), {layout.palette[i + 2], layout.palette[i + 1], layout.palette[i], 0});

    if (layout.compression) {
        out.insert(out.end(), rle.begin(), rle.end());
    } else {
        for (int y = image.height() - 1; y >= 0; --y) {
            put_row(image, y, std::size_t(stride), out);
            if (out.size() >= kBandBytes) {
                sink.append(out);
                out.clear();
            }
        }
    }
    if (profile) out.insert(out.end(), profile->begin(), profile->end());
    sink.append(out);
}

}  // namespace

const Codec& bmp_codec() {
    // Convert flattens for BMP, which many programs show without its alpha.
    static const Codec codec{.name = "BMP", .extensions = {".bmp"}, .sniff = sniff_bmp, .open = open_bmp,
                             .write = encode_bmp, .stores = kLayouts,
                             .convert_preparation = ConvertPreparation::FlattenOnWhite, .save_as_label = "BMP"};
    return codec;
}

}  // namespace imaging
