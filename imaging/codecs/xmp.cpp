#include "imaging/codecs/xmp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace imaging::xmp {

namespace {

constexpr std::string_view kName = "tiff:Orientation";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The digits of the value that follows `at` (just past the name) in either
// form, as [begin, end); none where the name is not followed by a value.
std::optional<std::pair<std::size_t, std::size_t>> value_after(const std::string& text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '=') {  // attribute: ="6" or ='6'
        ++at;
        while (at < text.size() && is_space(text[at])) ++at;
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
        const std::size_t end = text.find(text[at], at + 1);
        if (end == std::string::npos) return std::nullopt;
        return std::pair{at + 1, end};
    }
    if (text[at] == '>') {  // element: >6</tiff:Orientation>
        const std::size_t end = text.find('<', at + 1);
        if (end == std::string::npos) return std::nullopt;
        return std::pair{at + 1, end};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> from_jpeg_marker(std::span<const std::uint8_t> payload) {
    if (payload.size() < kJpegSignature.size() ||
        std::memcmp(payload.data(), kJpegSignature.data(), kJpegSignature.size()) != 0)
        return std::nullopt;
    return Bytes(payload.begin() + std::ptrdiff_t(kJpegSignature.size()), payload.end());
}

Bytes with_orientation_reset(std::span<const std::uint8_t> packet) {
    std::string text(packet.begin(), packet.end());
    for (std::size_t at = text.find(kName); at != std::string::npos; at = text.find(kName, at + 1)) {
        // Not the closing tag's name, nor a longer name that begins alike.
        const std::size_t after = at + kName.size();
        if (at > 0 && text[at - 1] == '/') continue;
        if (after < text.size() && (std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '_'))
            continue;
        const auto value = value_after(text, after);
        if (!value) continue;
        std::size_t begin = value->first, end = value->second;
        while (begin < end && is_space(text[begin])) ++begin;
        while (end > begin && is_space(text[end - 1])) --end;
        text.replace(begin, end - begin, "1");
    }
    return Bytes(text.begin(), text.end());
}

}  // namespace imaging::xmp
