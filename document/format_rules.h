#pragma once

// The formats the Convert command writes, the file dialogs' filters, and the
// one preparation of an image for a target format that the window and
// orvelle-cli share. Every rule here follows from the codecs' declarations in
// the registry (imaging/codecs/codec.h); only the order of Convert's table is
// this file's own.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace orvelle {

struct SupportedFormat {
    std::string_view name;                     // the codec's, also the encoder's name
    std::vector<std::string_view> extensions;  // the codec's, the default first
};

// The registry's rows for these codec names, in this order; a name the
// registry lacks is a programming error (std::logic_error).
std::vector<SupportedFormat> formats_in_order(std::initializer_list<std::string_view> names);

// The registry's rows for these codec names in this order, then every other
// codec in the registry's order.
std::vector<SupportedFormat> formats_led_by(std::initializer_list<std::string_view> names);

// In the order the Convert dialog lists them: the two most written first.
inline const std::vector<SupportedFormat> SUPPORTED_FORMATS = formats_led_by({"JPEG", "PNG"});

// Whether Convert passes its quality to this format's encoder (and its dialog
// shows the quality setting): the formats with a quality setting.
bool takes_convert_quality(std::string_view format);

// The quality the Convert dialog starts at, and what orvelle-cli's --format
// writes the formats with a quality setting at when no --quality is given.
inline constexpr int DEFAULT_CONVERT_QUALITY = 95;

// The row of SUPPORTED_FORMATS with exactly this name, or none.
const SupportedFormat* find_supported_format(std::string_view name);

// The document's path with its file name's extension (from the last dot,
// unless that dot starts the name) replaced by the format's default one, or
// with the default appended where the name has none.
std::string proposed_path(const std::string& document_path, const SupportedFormat& format);

// Whether the path's text ends, in any letter case, with one of the codec's
// extensions; a file name that is only ".ico" counts (how Open picks its icon
// pass).
bool path_ends_with_extension(std::string_view path, const imaging::Codec& codec);

// Whether the file name's extension (imaging::extension_of) is one of an icon
// set's formats, ICO or ICNS (how the view picks its icon size).
bool has_icon_extension(const std::filesystem::path& path);

// Convert's filter: "{name} ({*.ext *.ext2});;All Files (*.*)".
std::string save_filter(const SupportedFormat& format);

// Open's filter: "Image Files (" every codec's patterns ");;All Files (*.*)".
std::string open_filter();

// Save As's filter: one entry per codec under its label, then "All Files (*.*)".
std::string save_as_filter();

// An image ready for one format's encoder, with the settings to pass.
struct PreparedImage {
    imaging::RasterImage image;
    imaging::SaveOptions options;
    // A size the format holds badly (ICNS but a preferred side): the user is
    // asked before writing.
    bool needs_size_question = false;
};

// What Convert writes, by the target codec's declarations: flattened onto
// white where it says so (JPEG, BMP), keeping the image's "dpi"; made "RGB" or
// "RGBA" where it says so (ICNS); every other image unchanged. "dpi" comes from
// the image as given, where the format takes it (not ICNS); `quality`, when
// given, is passed where the format has a quality setting (JPEG, WEBP). A name
// the registry lacks gets the image unchanged with its "dpi". Taken by value:
// a caller done with the image moves it in, and an image that needs no
// preparation comes back without a copy of its info.
PreparedImage prepare_for_format(imaging::RasterImage image, std::string_view format, std::optional<int> quality);

}  // namespace orvelle
