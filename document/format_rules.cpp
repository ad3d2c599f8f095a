#include "document/format_rules.h"

#include <algorithm>
#include <filesystem>
#include <variant>

#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"

namespace orvelle {

namespace {

using imaging::Mode;

bool is_icns_size(int width, int height) {
    return width == height && std::find(ICNS_SIZES.begin(), ICNS_SIZES.end(), width) != ICNS_SIZES.end();
}

// The image's "dpi" entry as an encoder setting; a single number stands for
// both axes.
std::optional<imaging::NumberPair> dpi_setting(const imaging::InfoMap& info) {
    const auto found = info.find("dpi");
    if (found == info.end()) return std::nullopt;
    if (const auto* pair = std::get_if<imaging::NumberPair>(&found->second)) return *pair;
    if (const auto* whole = std::get_if<std::int64_t>(&found->second)) return imaging::NumberPair{*whole, *whole};
    if (const auto* real = std::get_if<double>(&found->second)) return imaging::NumberPair{*real, *real};
    return std::nullopt;
}

}  // namespace

const SupportedFormat* find_supported_format(std::string_view name) {
    const auto found = std::find_if(SUPPORTED_FORMATS.begin(), SUPPORTED_FORMATS.end(),
                                    [name](const SupportedFormat& format) { return format.name == name; });
    return found != SUPPORTED_FORMATS.end() ? &*found : nullptr;
}

std::string proposed_path(const std::string& document_path, const SupportedFormat& format) {
    // std::filesystem's extension is the part from the last dot of the file
    // name, none when that dot starts the name: the rule wanted here.
    std::filesystem::path path(document_path);
    path.replace_extension(std::string(format.extensions.front()));
    return path.string();
}

std::string save_filter(const SupportedFormat& format) {
    std::string patterns;
    for (const std::string_view extension : format.extensions) {
        if (!patterns.empty()) patterns += ' ';
        patterns += '*';
        patterns += extension;
    }
    return std::string(format.name) + " (" + patterns + ");;All Files (*.*)";
}

PreparedImage prepare_for_format(const imaging::RasterImage& image, std::string_view format,
                                 std::optional<int> quality) {
    PreparedImage prepared{image, {}, false};
    const Mode mode = image.mode();
    if ((format == "JPEG" || format == "BMP") && (mode == Mode::RGBA || mode == Mode::LA || mode == Mode::P)) {
        prepared.image = imaging::flatten_on_white(image);
        // The white canvas starts without info; the picture's DPI is kept, so
        // that a later Save writes it too.
        if (const auto dpi = image.info().find("dpi"); dpi != image.info().end()) prepared.image.info().insert(*dpi);
    }
    if (format == "ICNS") {
        if (mode != Mode::RGBA && mode != Mode::RGB) prepared.image = imaging::convert(image, Mode::RGBA);
        prepared.needs_icns_size_question = !is_icns_size(prepared.image.width(), prepared.image.height());
    } else {
        prepared.options.dpi = dpi_setting(image.info());
    }
    if (quality && (format == "JPEG" || format == "WEBP")) prepared.options.quality = quality;
    return prepared;
}

}  // namespace orvelle
