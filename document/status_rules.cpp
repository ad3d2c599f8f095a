/*
 * Turns document facts into display text without keeping any state. The DPI path picks a form by
 * the type the entry holds and sends reals through a range check before rounding, while the
 * summary line takes its DPI text ready-made.
 */
#include "document/status_rules.h"

#include <cmath>
#include <variant>

#include "document/app_names.h"

namespace orvelle {

namespace {

// Reals far outside any resolution (or not numbers at all, from a damaged
// file) are shown as they are rather than forced into an integer.
std::string rounded_text(double value) {
    // Keeps the cast in round_half_even defined: NaN, infinities and values beyond the 64-bit
    // range never reach it.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return imaging::real_text(value);
    return std::to_string(round_half_even(value));
}

std::string rounded_text(const imaging::Number& number) {
    // Integers skip the conversion to double, which would lose digits above 2^53.
    if (number.is_integer()) return std::to_string(std::get<std::int64_t>(number.value));
    return rounded_text(number.as_double());
}

}  // namespace

// The value must be finite and fit in 64 bits; this function does not check it.
std::int64_t round_half_even(double value) {
    // Floor, unlike truncation, keeps the fraction in 0 to 1 for negatives too: -2.5 gives -3 and
    // 0.5, and odd -3 moves up to -2.
    const double below = std::floor(value);
    const double fraction = value - below;
    const auto lower = static_cast<std::int64_t>(below);
    if (fraction < 0.5) return lower;
    if (fraction > 0.5) return lower + 1;
    return lower % 2 == 0 ? lower : lower + 1;
}

std::string dpi_text(const imaging::InfoMap& info) {
    const imaging::InfoValue* value = imaging::dpi_of(info);
    if (!value) return "72x72";
    if (const auto* pair = std::get_if<imaging::NumberPair>(value))
        return rounded_text(pair->first) + "x" + rounded_text(pair->second);
    if (const auto* integer = std::get_if<std::int64_t>(value)) return std::to_string(*integer);
    if (const auto* real = std::get_if<double>(value)) return rounded_text(*real);
    return imaging::info_text(*value);
}

std::string window_title(const std::optional<std::string>& file_name) {
    const std::string base = std::string(APP_NAME) + " - " + ORG_NAME;
    return file_name ? *file_name + " - " + base : base;
}

std::string status_line(const StatusSummary& summary) {
    // An empty name counts as absent, so the field between the bars is never blank.
    const std::string format =
        summary.format && !summary.format->empty() ? *summary.format : std::string("Unknown");
    return summary.file_name + " | " + std::to_string(summary.width) + "x" +
           std::to_string(summary.height) + " | " + summary.mode + " | " + format +
           " | DPI: " + summary.dpi;
}

}  // namespace orvelle
