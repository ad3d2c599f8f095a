#pragma once

#include <cstdint>
#include <map>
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
// alpha for "P"), "icc_profile" (Bytes), "exif" (Bytes), "duration" and "loop"
// (integers, GIF/WebP animation).
using InfoMap = std::map<std::string, InfoValue>;

// Shortest decimal text that reads back to the same double; whole values keep
// one decimal ("72.0").
std::string real_text(double value);

// The plain text form of any info value ("72.0", "lzw", "(300, 300)", "<1234 bytes>").
std::string info_text(const InfoValue& value);

}  // namespace imaging
