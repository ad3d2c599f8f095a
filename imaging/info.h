#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace imaging {

// A number that remembers whether it was written as an integer or a real.
struct Number {
    std::variant<std::int64_t, double> value{std::int64_t{0}};

    Number() = default;
    Number(std::int64_t v) : value(v) {}  // NOLINT: implicit on purpose
    Number(int v) : value(std::int64_t{v}) {}  // NOLINT
    Number(double v) : value(v) {}  // NOLINT

    bool is_integer() const { return std::holds_alternative<std::int64_t>(value); }
    double as_double() const;
    bool operator==(const Number&) const = default;
};

struct NumberPair {
    Number first;
    Number second;
    bool operator==(const NumberPair&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// A metadata value: integer, real, text, a pair of numbers, or raw bytes.
using InfoValue = std::variant<std::int64_t, double, std::string, NumberPair, Bytes>;

// Keys used across the program: "dpi" (NumberPair), "quality" (integer),
// "compression" (text), "transparency" (integer index, or Bytes of per-index
// alpha for "P"), "icc_profile" (Bytes), "exif" (Bytes), "xmp" (Bytes, the
// XML packet), "duration" and "loop" (integers, GIF/WebP animation), and
// "text:KEYWORD" (text, UTF-8: a PNG text chunk other than XMP).
using InfoMap = std::map<std::string, InfoValue>;

// The entries of the keys above, exactly as the decoder stored them, or null
// when the image has none. Callers decide how to show a value of an
// unexpected type; these never convert one.
const InfoValue* dpi_of(const InfoMap& info);
const InfoValue* quality_of(const InfoMap& info);
const InfoValue* compression_of(const InfoMap& info);
const InfoValue* transparency_of(const InfoMap& info);
const InfoValue* icc_profile_of(const InfoMap& info);
const InfoValue* exif_of(const InfoMap& info);
const InfoValue* xmp_of(const InfoMap& info);

// The value as a T, or null when there is none or it holds another type.
template <class T>
const T* value_as(const InfoValue* value) {
    return value ? std::get_if<T>(value) : nullptr;
}

void set_dpi(InfoMap& info, InfoValue dpi);

// The "dpi" entry as a resolution to write: a pair as it is, a single number
// for both axes, nothing for any other value or none.
std::optional<NumberPair> dpi_setting(const InfoMap& info);

// Shortest decimal text that reads back to the same double; whole values keep
// one decimal ("72.0").
std::string real_text(double value);

// The plain text form of any info value ("72.0", "lzw", "(300, 300)", "<1234 bytes>").
std::string info_text(const InfoValue& value);

}  // namespace imaging
