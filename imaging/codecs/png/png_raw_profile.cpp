/*
 * Walks one cursor forward through the text, past the name line and the decimal length, then packs
 * hex digit pairs into bytes, giving nullopt at the first thing that does not fit.
 */
#include "imaging/codecs/png/png_raw_profile.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace imaging::png {

namespace {

// The cast matters because std::isspace is undefined for negative char values.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Bytes> decode_raw_profile(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    const std::size_t name_end = text.find('\n', at);
    if (at == text.size() || name_end == std::string_view::npos) return std::nullopt;
    at = name_end + 1;
    while (at < text.size() && is_space(text[at])) ++at;

    std::size_t length = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), length);
    // Each byte takes two digits, so a larger length cannot be met; checking here also bounds the
    // reserve below by the input's size.
    if (error != std::errc{} || length == 0 || length > text.size() / 2) return std::nullopt;
    at = std::size_t(end - text.data());

    Bytes bytes;
    bytes.reserve(length);
    // The pending high digit, or -1 between bytes; it survives whitespace, so a pair may straddle
    // a line break ("4", newline, "a" gives 0x4a).
    int high = -1;
    for (; at < text.size() && bytes.size() < length; ++at) {
        if (is_space(text[at])) continue;
        const int digit = hex_digit(text[at]);
        if (digit < 0) return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(std::uint8_t(high << 4 | digit));
            high = -1;
        }
    }
    if (bytes.size() != length) return std::nullopt;
    return bytes;
}

}  // namespace imaging::png
