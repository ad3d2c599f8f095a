/*
 * Handles PNG streams embedded in icon containers and fits pictures into square icons. Decoding
 * and header reading both go through read_png_payload(), which opens the registered PNG codec on
 * the payload and rewords its failures to name the container and frame. The size query reads the
 * leading bytes directly and needs no codec. For writing, icon_at_side() yields the square picture
 * that encode_png_payload() can then turn into PNG bytes.
 */
#include "imaging/codecs/icons/ico_and_icns_common.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/codecs/byte_order.h"
#include "imaging/codecs/codec.h"
#include "imaging/error.h"
#include "imaging/ops/convert.h"
#include "imaging/ops/resample.h"

namespace imaging::icon {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

bool starts_with_png_signature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= PNG_SIGNATURE.size() &&
           std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin());
}

std::optional<FrameSize> png_payload_size(std::span<const std::uint8_t> bytes) {
    // The signature, then IHDR's length and type, then its width and height.
    constexpr std::size_t kWidthAt = 16;
    // Width and height follow 8 signature bytes, 4 of length and 4 of type, so 24 bytes must be
    // present.
    if (!starts_with_png_signature(bytes) || bytes.size() < kWidthAt + 8) return std::nullopt;
    // The stored values are unsigned 32-bit but FrameSize takes int: 0xFFFFFFFF is reported as
    // 2147483647, not as -1.
    return FrameSize{int(std::min<std::uint32_t>(load_be32(bytes, kWidthAt), INT32_MAX)),
                     int(std::min<std::uint32_t>(load_be32(bytes, kWidthAt + 4), INT32_MAX))};
}

namespace {

// Runs `read` over the payload's own PNG reader, its failures named after the container's frame.
template <class Read>
auto read_png_payload(std::span<const std::uint8_t> bytes, std::string_view format, int frame, const Limits& limits,
                      Read&& read) {
    const std::string where = std::string(format) + ": frame " + std::to_string(frame);
    const Codec& png = png_codec();
    // A codec entry can lack its reader, so this is tested before the call.
    if (!png.open) throw Error(where + " holds PNG data, which this build cannot decode");
    try {
        return read(*png.open(file_bytes({bytes.begin(), bytes.end()}), limits));
    } catch (const EndOfFrames&) {
        // The ICO reader throws EndOfFrames for a frame number past its directory. One from the
        // nested PNG becomes a plain Error here, so that it is not taken for the end of the
        // container.
        throw Error(where + " holds PNG data without an image");
    } catch (const Error& e) {
        throw Error(where + " holds damaged PNG data: " + e.what());
    }
}

}  // namespace

RasterImage decode_png_payload(std::span<const std::uint8_t> bytes, std::string_view format, int frame,
                               const Limits& limits) {
    return read_png_payload(bytes, format, frame, limits,
                            [](FrameReader& reader) { return convert(reader.read_frame(0), Mode::RGBA); });
}

FrameHeader png_payload_header(std::span<const std::uint8_t> bytes, std::string_view format, int frame,
                               const Limits& limits) {
    FrameHeader header =
        read_png_payload(bytes, format, frame, limits, [](FrameReader& reader) { return reader.read_header(0); });
    // As convert() to "RGBA" leaves the info.
    if (header.mode != Mode::RGBA) header.info.erase("transparency");
    // Matches decode_png_payload(), which converts its picture to this mode whatever the PNG
    // stores.
    header.mode = Mode::RGBA;
    return header;
}

std::vector<std::uint8_t> encode_png_payload(const RasterImage& image, std::string_view format) {
    const Codec& png = png_codec();
    if (!png.write) throw Error(std::string(format) + ": this build cannot write the PNG data icons hold");
    return png.encode(image, SaveOptions{});
}

RasterImage icon_at_side(const RasterImage& rgba, int side) {
    const int longer = std::max(rgba.width(), rgba.height());
    const auto scaled_side = [&](int length) {
        // The longer side comes out as exactly `side`. For 300 x 100 at 64, the height is 21.33,
        // rounded to 21; a 1000 x 1 picture at 16 would round to 0 rows, so at least one is kept.
        return std::max(1, int(std::lround(double(length) * side / longer)));
    };
    const int width = scaled_side(rgba.width());
    const int height = scaled_side(rgba.height());
    const RasterImage scaled =
        width == rgba.width() && height == rgba.height() ? rgba : resize_lanczos(rgba, width, height);
    if (width == side && height == side) return scaled;
    RasterImage square(Mode::RGBA, side, side);  // zero: transparent black
    // An odd remainder leaves the extra pixel at the right or bottom: 21 rows in 64 start at row
    // 21, with 22 empty rows below.
    const int left = (side - width) / 2;
    const int top = (side - height) / 2;
    for (int y = 0; y < height; ++y)
        std::memcpy(square.mutable_row(top + y) + std::size_t(left) * 4, scaled.const_row(y), scaled.row_bytes());
    return square;
}

}  // namespace imaging::icon
