#pragma once

// The formats the Convert command writes, and the one preparation of an image
// for a target format that the window and orvelle-cli share. Plain functions,
// so they are tested without a window.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace orvelle {

struct SupportedFormat {
    std::string_view name;                     // also the encoder's name
    std::vector<std::string_view> extensions;  // the default first
};

// In the order the Convert dialog lists them.
inline const std::vector<SupportedFormat> SUPPORTED_FORMATS = {
    {"JPEG", {".jpg", ".jpeg"}}, {"PNG", {".png"}},  {"GIF", {".gif"}},   {"BMP", {".bmp"}},
    {"TIFF", {".tiff", ".tif"}}, {"ICO", {".ico"}}, {"ICNS", {".icns"}}, {"WEBP", {".webp"}},
};

// The quality the Convert dialog starts at, and what orvelle-cli's --format
// writes JPEG and WEBP at when no --quality is given.
inline constexpr int DEFAULT_CONVERT_QUALITY = 95;

// The square sizes an ICNS file holds without asking first (64 is not one).
inline constexpr std::array<int, 7> ICNS_SIZES = {16, 32, 48, 128, 256, 512, 1024};

// The row of SUPPORTED_FORMATS with exactly this name, or none.
const SupportedFormat* find_supported_format(std::string_view name);

// The document's path with its file name's extension (from the last dot,
// unless that dot starts the name) replaced by the format's default one, or
// with the default appended where the name has none.
std::string proposed_path(const std::string& document_path, const SupportedFormat& format);

// "{name} ({*.ext *.ext2});;All Files (*.*)".
std::string save_filter(const SupportedFormat& format);

// An image ready for one format's encoder, with the settings to pass.
struct PreparedImage {
    imaging::RasterImage image;
    imaging::SaveOptions options;
    // ICNS of a size it holds badly: the user is asked before writing.
    bool needs_icns_size_question = false;
};

// What Convert writes: "RGBA", "LA" and "P" flattened onto white for JPEG and
// BMP, keeping the image's "dpi"; anything but "RGB" and "RGBA" made "RGBA" for ICNS; every other image
// unchanged. "dpi" comes from the image as given (never for ICNS); `quality`,
// when given, is passed for JPEG and WEBP only.
PreparedImage prepare_for_format(const imaging::RasterImage& image, std::string_view format,
                                 std::optional<int> quality);

}  // namespace orvelle
