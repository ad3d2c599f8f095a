// The table of codecs, in detection order (which is also the order of the
// Open and Save As filters), as the registry of codecs/CMakeLists.txt lists
// them, and the look-ups by name, extension and content.
#include <algorithm>
#include <cctype>
#include <span>

#include "imaging/codecs/codec.h"

namespace imaging {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::span<const Codec* const> table() {
    static const Codec* const codecs[] = {
#define ORVELLE_CODEC(name) &name##_codec(),
#include "imaging/codecs/registered_codecs.inc"
#undef ORVELLE_CODEC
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
