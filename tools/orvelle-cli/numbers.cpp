/*
 * Parses numbers through std::from_chars, which ignores the locale and takes no leading space or
 * plus sign, and turns a failure into an empty optional.
 */
#include "tools/orvelle-cli/numbers.h"

#include <charconv>
#include <cmath>

namespace orvelle_cli {

namespace {

template <typename Number>
std::optional<Number> parse_whole(const std::string& text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // A value out of range sets error, and "12px" stops at the p, short of the end.
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> parse_int(const std::string& text) { return parse_whole<int>(text); }

std::optional<double> parse_real(const std::string& text) {
    const auto value = parse_whole<double>(text);
    // from_chars also accepts "inf" and "nan".
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace orvelle_cli
