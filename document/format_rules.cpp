/*
 * Turns codec declarations into what the dialogs and the Convert command need: ordered format
 * rows, filter strings, extension tests and an image ready for encoding. The rows and filters are
 * built from the registry, and the rows hold views of the codecs' own text. Preparation looks the
 * codec up by exact name, then lets its declared fields decide on flattening, mode conversion,
 * DPI, quality and the size question. An unknown name is tolerated there, but throws when a format
 * table is built.
 */
#include "document/format_rules.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "imaging/file.h"
#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"

namespace orvelle {

namespace {

using imaging::ConvertPreparation;
using imaging::Mode;

// The codec registered under exactly this name.
const imaging::Codec* codec_named(std::string_view name) {
    // The list stays in a local so that the iterator found in it is still valid when it is
    // compared and dereferenced.
    const auto codecs = imaging::all_codecs();
    const auto found = std::ranges::find(codecs, name, &imaging::Codec::name);
    return found != codecs.end() ? *found : nullptr;
}

// A size the codec holds well: any, unless it prefers some square sides.
bool is_preferred_size(const imaging::Codec& codec, int width, int height) {
    // An empty list means no preference, so every size passes; otherwise 512 x 256 fails even if
    // 512 is listed, because both sides must match.
    return codec.preferred_sides.empty() ||
           (width == height && std::ranges::find(codec.preferred_sides, width) != codec.preferred_sides.end());
}

// Palette images count because their palette can carry transparency. Other modes skip flattening
// even for a codec that asks for it.
bool has_alpha_or_palette(Mode mode) { return mode == Mode::RGBA || mode == Mode::LA || mode == Mode::P; }

// "*.jpg *.jpeg": the extensions as patterns.
std::string patterns(const std::vector<std::string_view>& extensions) {
    std::string text;
    for (const std::string_view extension : extensions) {
        if (!text.empty()) text += ' ';
        text += '*';
        text += extension;
    }
    return text;
}

constexpr const char* ALL_FILES = "All Files (*.*)";

}  // namespace

std::vector<SupportedFormat> formats_in_order(std::initializer_list<std::string_view> names) {
    std::vector<SupportedFormat> formats;
    for (const std::string_view name : names) {
        const imaging::Codec* codec = imaging::codec_by_name(name);
        // SUPPORTED_FORMATS is filled during static initialization, where an uncaught exception
        // terminates the program, so a wrong name in its list shows up at once.
        if (!codec) throw std::logic_error("no codec is registered as " + std::string(name));
        formats.push_back({codec->name, codec->extensions});
    }
    return formats;
}

std::vector<SupportedFormat> formats_led_by(std::initializer_list<std::string_view> names) {
    std::vector<SupportedFormat> formats = formats_in_order(names);
    // The search covers the rows already added, so a leading codec isn't listed twice.
    for (const imaging::Codec* codec : imaging::all_codecs())
        if (std::ranges::find(formats, codec->name, &SupportedFormat::name) == formats.end())
            formats.push_back({codec->name, codec->extensions});
    return formats;
}

bool path_ends_with_extension(std::string_view path, const imaging::Codec& codec) {
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    return std::ranges::any_of(codec.extensions, [&](std::string_view extension) {
        // The length test must come first, since a shorter path would make the subtraction wrap
        // and substr throw. Only the path is lowered, so the codec's extensions must be in lower
        // case: "A.ICO" is cut to ".ICO" and matches ".ico".
        return path.size() >= extension.size() &&
               std::ranges::equal(path.substr(path.size() - extension.size()), extension, {}, lower);
    });
}

bool has_icon_extension(const std::filesystem::path& path) {
    const imaging::Codec* codec = imaging::codec_by_extension(imaging::extension_of(path));
    return codec && codec->icon_set;
}

bool takes_convert_quality(std::string_view format) {
    const imaging::Codec* codec = codec_named(format);
    return codec && codec->quality != imaging::QualityUse::None;
}

const SupportedFormat* find_supported_format(std::string_view name) {
    // The result points into SUPPORTED_FORMATS, which is const and lives as long as the program,
    // so callers may keep it but don't own it.
    const auto found = std::find_if(SUPPORTED_FORMATS.begin(), SUPPORTED_FORMATS.end(),
                                    [name](const SupportedFormat& format) { return format.name == name; });
    return found != SUPPORTED_FORMATS.end() ? &*found : nullptr;
}

std::string proposed_path(const std::string& document_path, const SupportedFormat& format) {
    // std::filesystem's extension is the part from the last dot of the file
    // name, none when that dot starts the name: the rule wanted here.
    std::filesystem::path path(document_path);
    // Needs at least one extension in the row. Only the last suffix goes: "a.b.jpg" with ".png"
    // becomes "a.b.png".
    path.replace_extension(std::string(format.extensions.front()));
    return path.string();
}

std::string save_filter(const SupportedFormat& format) {
    return std::string(format.name) + " (" + patterns(format.extensions) + ");;" + ALL_FILES;
}

std::string open_filter() {
    std::vector<std::string_view> extensions;
    for (const imaging::Codec* codec : imaging::all_codecs())
        extensions.insert(extensions.end(), codec->extensions.begin(), codec->extensions.end());
    return "Image Files (" + patterns(extensions) + ");;" + ALL_FILES;
}

std::string save_as_filter() {
    std::string filter;
    for (const imaging::Codec* codec : imaging::all_codecs())
        filter += std::string(codec->save_as_label) + " (" + patterns(codec->extensions) + ");;";
    return filter + ALL_FILES;
}

PreparedImage prepare_for_format(imaging::RasterImage image, std::string_view format, std::optional<int> quality) {
    PreparedImage prepared{{}, {}, false};
    const imaging::Codec* codec = codec_named(format);
    const Mode mode = image.mode();
    const ConvertPreparation preparation = codec ? codec->convert_preparation : ConvertPreparation::AsItIs;
    // Read before the image is moved from below, and from the original, because flattening starts
    // a fresh info.
    if (!codec || codec->convert_passes_dpi) prepared.options.dpi = imaging::dpi_setting(image.info());
    if (preparation == ConvertPreparation::FlattenOnWhite && has_alpha_or_palette(mode)) {
        prepared.image = imaging::flatten_on_white(image);
        // The white canvas starts without info; the picture's DPI is kept, so
        // that a later Save writes it too.
        if (const imaging::InfoValue* dpi = imaging::dpi_of(image.info())) imaging::set_dpi(prepared.image.info(), *dpi);
    } else if (preparation == ConvertPreparation::RgbOrRgba && mode != Mode::RGBA && mode != Mode::RGB) {
        // RGBA rather than RGB, so that transparency in a mode such as LA survives.
        prepared.image = imaging::convert(image, Mode::RGBA);
    } else {
        prepared.image = std::move(image);
    }
    // Measures the prepared image, as the parameter may have been moved from by now.
    if (codec) prepared.needs_size_question = !is_preferred_size(*codec, prepared.image.width(), prepared.image.height());
    // A quality given for a format without the setting is dropped silently, leaving the option
    // unset.
    if (quality && takes_convert_quality(format)) prepared.options.quality = quality;
    return prepared;
}

}  // namespace orvelle
