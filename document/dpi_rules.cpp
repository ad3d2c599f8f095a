/*
 * Reads the stored DPI pair from an image's info and turns a stored value into display text, a
 * spin box start value or a resampled side length, with fallbacks for unusable values.
 */
#include "document/dpi_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace orvelle::dpi_rules {

namespace {

// The default rounding mode rounds ties to even.
double nearest(double value) { return std::nearbyint(value) + 0.0; }  // + 0.0 turns -0 into 0

}  // namespace

Dpi stored_dpi(const imaging::InfoMap& info) {
    const std::optional<imaging::NumberPair> dpi = imaging::dpi_setting(info);
    if (!dpi) return {};
    return {dpi->first.as_double(), dpi->second.as_double()};
}

std::string rounded_text(double value) {
    // Leaves room for the largest double, which prints with 309 digits.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", nearest(value));
    return text;
}

int start_value(double stored) {
    // NaN has to leave before the clamp, which would let it through to an undefined int cast;
    // positive infinity clamps to MAX_DPI.
    if (stored == 0.0 || std::isnan(stored)) return int(DEFAULT_DPI);
    return int(std::clamp(nearest(stored), double(MIN_DPI), double(MAX_DPI)));
}

double effective_dpi(double stored) {
    return std::isfinite(stored) && stored > 0.0 ? stored : DEFAULT_DPI;
}

std::int64_t resampled_side(int pixels, double stored, int new_dpi) {
    // 1000 pixels at 300 DPI going to 72 give 240, while 1 pixel gives 0.24 and so 0.
    const double side = nearest(double(pixels) / effective_dpi(stored) * double(new_dpi));
    // 2^63 is exact as a double; anything at or past it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (side >= limit) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(side);
}

}  // namespace orvelle::dpi_rules
