// The table of codecs, in detection order (which is also the order of the
// Open and Save As filters), and the look-ups by name, extension and content.
#include <algorithm>
#include <array>
#include <cctype>

#include "imaging/codecs/codec.h"

namespace imaging {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const std::array<const Codec*, 8>& table() {
    static const std::array<const Codec*, 8> codecs{
        &png_codec(), &jpeg_codec(), &gif_codec(), &bmp_codec(),
        &tiff_codec(), &ico_codec(), &icns_codec(), &webp_codec(),
    };
    return codecs;
}

}  // namespace

std::span<const Codec* const> all_codecs() { return table(); }

const Codec* codec_by_name(std::string_view name) {
    for (const Codec* c : table()) {
        if (equal_ignoring_case(c->name, name)) return c;
        for (std::string_view e : c->extensions)
            if (equal_ignoring_case(e.substr(1), name)) return c;
    }
    return nullptr;
}

const Codec* codec_by_extension(std::string_view ext) {
    for (const Codec* c : table())
        for (std::string_view e : c->extensions)
            if (equal_ignoring_case(e, ext)) return c;
    return nullptr;
}

const Codec* codec_by_content(std::span<const std::uint8_t> head) {
    for (const Codec* c : table())
        if (c->sniff && c->sniff(head)) return c;
    return nullptr;
}

}  // namespace imaging
