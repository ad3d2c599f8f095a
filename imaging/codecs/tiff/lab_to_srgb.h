#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace imaging {

// A white point by its chromaticity; ICC's D50 unless a file names its own.
struct WhitePoint {
    double x = 0.3457;
    double y = 0.3585;
};

// CIE L*a*b* relative to a white point to 8-bit sRGB through LittleCMS:
// L*a*b* to XYZ under that white, Bradford-adapted to the D50 of ICC's
// connection space, then XYZ to sRGB (whose profile adapts D50 to D65 the
// same way, so D65 L*a*b* reaches sRGB as if converted directly).
class LabToSrgb {
public:
    explicit LabToSrgb(WhitePoint white);
    ~LabToSrgb();
    LabToSrgb(const LabToSrgb&) = delete;
    LabToSrgb& operator=(const LabToSrgb&) = delete;

    // `count` pixels of L* (0..100), a*, b* as doubles into R, G, B bytes.
    // The L*a*b* values are replaced by XYZ on the way.
    void convert(double* lab, std::uint8_t* rgb, std::size_t count) const;

private:
    void* transform_;
    std::array<double, 3> white_{};                // XYZ of the white, Y = 1
    std::array<std::array<double, 3>, 3> to_d50_{};  // Bradford adaptation
};

}  // namespace imaging
