/*
 * Picks the layout a picture is written in and converts it. A mode the codec lists comes back
 * unchanged, unless it is a palette picture with visible transparency and the codec has no palette
 * transparency; otherwise the first entry of a per-mode preference list that the codec stores
 * wins. If none fits, the kind of error depends on whether alpha is at stake.
 */
#include "imaging/codecs/stored_form.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <variant>

#include "imaging/error.h"
#include "imaging/ops/convert.h"

namespace imaging {

namespace {

// The layouts a mode may become, nearest first, each list ending in "RGBA";
// "RGBA" itself has none.
std::span<const Mode> nearest_layouts(Mode mode, bool transparent) {
    static constexpr Mode kOne[] = {Mode::L, Mode::RGB, Mode::RGBA};
    static constexpr Mode kColour[] = {Mode::RGB, Mode::RGBA};
    static constexpr Mode kWide[] = {Mode::I16, Mode::L, Mode::RGB, Mode::RGBA};
    static constexpr Mode kAlpha[] = {Mode::RGBA};
    switch (mode) {
        case Mode::One: return kOne;
        case Mode::L: case Mode::RGB: case Mode::CMYK: return kColour;
        // Drops the leading I16, the picture's own mode, which leaves L, RGB, RGBA.
        case Mode::I16: return std::span(kWide).subspan(1);
        case Mode::I32: case Mode::F32: return kWide;
        case Mode::LA: return kAlpha;
        // RGB is not offered to a transparent palette, as its alpha would vanish silently; a codec
        // without RGBA then ends in AlphaWouldBeLost.
        case Mode::P: return transparent ? std::span<const Mode>(kAlpha) : std::span<const Mode>(kColour);
        case Mode::RGBA: return {};
    }
    return {};
}

// "I" and "F" as 16-bit grey: the display's 8 bits of them, widened.
RasterImage converted(const RasterImage& image, Mode target) {
    if (target == Mode::I16 && (image.mode() == Mode::I32 || image.mode() == Mode::F32))
        return convert(convert(image, Mode::L), Mode::I16);
    return convert(image, target);
}

}  // namespace

bool has_palette_transparency(const RasterImage& image) {
    if (image.mode() != Mode::P) return false;
    const auto found = image.info().find("transparency");
    if (found == image.info().end()) return false;
    // One flag per possible 8-bit index, so the pixel scan needs no bounds check. Entries past a
    // short alpha list stay opaque, and a value of another type flags nothing.
    std::array<bool, 256> clear{};
    if (const auto* index = std::get_if<std::int64_t>(&found->second); index && *index >= 0 && *index < 256)
        clear[std::size_t(*index)] = true;
    if (const auto* alphas = std::get_if<Bytes>(&found->second))
        for (std::size_t i = 0; i < alphas->size() && i < 256; ++i) clear[i] = (*alphas)[i] != 255;
    // Many files name a transparent entry that no pixel uses.
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.const_row(y);
        if (std::any_of(row, row + image.width(), [&](std::uint8_t index) { return clear[index]; })) return true;
    }
    return false;
}

RasterImage stored_form(const RasterImage& image, const Codec& codec) {
    const StoredLayouts& layouts = codec.stores;
    const bool transparent = has_palette_transparency(image);
    if (layouts.modes.contains(image.mode()) && (!transparent || layouts.palette_transparency)) return image;
    for (Mode target : nearest_layouts(image.mode(), transparent))
        if (layouts.modes.contains(target)) return converted(image, target);
    const std::string mode = transparent ? "P with transparency" : std::string(image.mode_name());
    // LA for a codec with only L and RGB ends here, since its list holds RGBA alone; CMYK for a
    // codec with only L gets the plain error below.
    if (transparent || image.mode() == Mode::LA || image.mode() == Mode::RGBA)
        throw AlphaWouldBeLost(mode, codec.name);
    throw Error("cannot write mode " + mode + " as " + std::string(codec.name));
}

}  // namespace imaging
