#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/image.h"
#include "imaging/info.h"

namespace imaging {

// What a caller may ask an encoder for. Absent options leave the format's own
// default; an encoder ignores an option its format cannot hold.
struct SaveOptions {
    std::optional<NumberPair> dpi;
    std::optional<int> quality;  // 1..100
};

// The whole file's bytes, shared by a reader and the frames it decodes lazily.
using FileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Decodes the frames of one file. Frame 0 exists for every file a codec
// accepted; read_frame(n) past the last frame throws EndOfFrames.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual RasterImage read_frame(int n) = 0;
};

// One file format. A codec joins the program by defining its `Codec` in its own
// file under codecs/ and adding one line to the table in registry.cpp.
struct Codec {
    std::string_view name;                      // "PNG": upper case, as SUPPORTED_FORMATS
    std::vector<std::string_view> extensions;   // lower case with the dot, default first
    // True when the leading bytes are this format's. Detection never uses the extension.
    bool (*sniff)(std::span<const std::uint8_t> head);
    // Parses the file's header (and may defer pixel decoding to read_frame).
    std::unique_ptr<FrameReader> (*open)(FileBytes bytes);
    // The encoded file. Throws Error("cannot write mode X as NAME") for a mode
    // the format cannot hold; never converts silently.
    std::vector<std::uint8_t> (*encode)(const RasterImage& image, const SaveOptions& options);
};

const Codec& png_codec();
const Codec& jpeg_codec();
const Codec& gif_codec();
const Codec& bmp_codec();
const Codec& tiff_codec();
const Codec& ico_codec();
const Codec& icns_codec();
const Codec& webp_codec();

// Every codec, in detection order.
std::span<const Codec* const> all_codecs();
const Codec* codec_by_name(std::string_view name);        // case-insensitive
const Codec* codec_by_extension(std::string_view ext);    // ".png", case-insensitive
const Codec* codec_by_content(std::span<const std::uint8_t> head);

}  // namespace imaging
