#pragma once

// The one rule by which samples change depth anywhere in the library: an
// n-bit sample v becomes round(v * 255 / (2^n - 1)) in 8 bits, and an 8-bit
// sample goes back by the exact inverse, round(v * (2^n - 1) / 255). Both
// ends of the range map onto each other, so white stays white.
#include <algorithm>
#include <cstdint>

namespace imaging {

// The largest value of an n-bit sample, 1 <= bits <= 32.
constexpr std::uint64_t max_sample(int bits) { return (std::uint64_t{1} << bits) - 1; }

// An n-bit sample v (v <= max_sample(from_bits)) in m bits:
// round(v * (2^m - 1) / (2^n - 1)). Both maxima are odd, so there is never a
// tie to break, and widening then narrowing gives v back.
constexpr std::uint32_t rescale(std::uint32_t v, int from_bits, int to_bits) {
    const std::uint64_t from = max_sample(from_bits);
    const std::uint64_t to = max_sample(to_bits);
    // v * to fits 64 bits for 32-bit samples; the quotient is at most `to`.
    return std::uint32_t((std::uint64_t(v) * to + from / 2) / from);
}

// An n-bit sample to 8 bits, rounded.
constexpr std::uint8_t to_8bit(std::uint32_t v, int bits) { return std::uint8_t(rescale(v, bits, 8)); }

// Colour stored multiplied by its alpha back to straight colour, both
// samples of the depth whose largest value is `max`: round(c * max / a),
// clipped to max where c exceeds a; a colour under alpha 0 is left as stored.
constexpr std::uint32_t unpremultiply(std::uint32_t c, std::uint32_t a, std::uint32_t max = 255) {
    if (a == 0) return c;
    return std::uint32_t(std::min<std::uint64_t>(max, (std::uint64_t(c) * max + a / 2) / a));
}

// A CMYK pixel's red, green or blue: (255 - ink) * (255 - black) / 255, rounded.
constexpr std::uint8_t cmyk_channel(std::uint8_t ink, std::uint8_t black) {
    return std::uint8_t(((255u - ink) * (255u - black) + 127u) / 255u);
}

}  // namespace imaging
