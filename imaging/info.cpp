/*
 * Looks up well-known metadata entries and turns info values into a resolution or into text. The
 * getters share one lookup and return pointers into the caller's map, with no copy or conversion.
 * Text goes through info_text, which relies on real_text for doubles, alone or inside a pair.
 */
#include "imaging/info.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace imaging {

namespace {

// Uses find, so asking for a missing key adds nothing. The pointer stays valid until that entry is
// erased or the map is destroyed.
const InfoValue* entry(const InfoMap& info, const char* key) {
    const auto found = info.find(key);
    return found != info.end() ? &found->second : nullptr;
}

}  // namespace

const InfoValue* dpi_of(const InfoMap& info) { return entry(info, "dpi"); }
const InfoValue* quality_of(const InfoMap& info) { return entry(info, "quality"); }
const InfoValue* compression_of(const InfoMap& info) { return entry(info, "compression"); }
const InfoValue* transparency_of(const InfoMap& info) { return entry(info, "transparency"); }
const InfoValue* icc_profile_of(const InfoMap& info) { return entry(info, "icc_profile"); }
const InfoValue* exif_of(const InfoMap& info) { return entry(info, "exif"); }
const InfoValue* xmp_of(const InfoMap& info) { return entry(info, "xmp"); }

// Replaces an existing entry, or adds one.
void set_dpi(InfoMap& info, InfoValue dpi) { info["dpi"] = std::move(dpi); }

std::optional<NumberPair> dpi_setting(const InfoMap& info) {
    const InfoValue* value = dpi_of(info);
    if (!value) return std::nullopt;
    if (const auto* pair = std::get_if<NumberPair>(value)) return *pair;
    // A single number keeps its kind on both axes: integer 300 becomes (300, 300), real 72.0
    // becomes (72.0, 72.0).
    if (const auto* whole = std::get_if<std::int64_t>(value)) return NumberPair{*whole, *whole};
    if (const auto* real = std::get_if<double>(value)) return NumberPair{*real, *real};
    return std::nullopt;
}

// Integers beyond 2^53 may be rounded, as a double cannot hold each of them exactly.
double Number::as_double() const {
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

std::string real_text(double value) {
    char text[64];
    // Positional while that stays readable, as 100000.0 rather than the shorter
    // 1e+05; an exponent only for very large or very small values (1e+16, 1e-05).
    const double magnitude = std::fabs(value);
    // Zero is tested separately because it lies below 1e-4 and would otherwise be written with an
    // exponent.
    const bool positional = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    // The range above also bounds the length: fixed notation for 1e300 would need about 300
    // digits, far more than the buffer holds.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value,
                                   positional ? std::chars_format::fixed : std::chars_format::scientific);
    std::string out(text, end);
    // 72 comes out as "72" and gains ".0"; "0.5" and "1e+16" already read as reals. Infinities and
    // NaN are left out, or they would become "inf.0" and "nan.0".
    if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

namespace {

std::string number_text(const Number& n) {
    if (n.is_integer()) return std::to_string(std::get<std::int64_t>(n.value));
    return real_text(std::get<double>(n.value));
}

}  // namespace

std::string info_text(const InfoValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The choice is made at compile time since v.size() would not compile for a number.
            // The final branch takes the one remaining type, Bytes, and shows only its length.
            if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return real_text(v);
            else if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, NumberPair>)
                return "(" + number_text(v.first) + ", " + number_text(v.second) + ")";
            else return "<" + std::to_string(v.size()) + " bytes>";
        },
        value);
}

}  // namespace imaging
