#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imaging {

// CIE L*a*b* (D50, as TIFF and ICC define it) to 8-bit sRGB through
// LittleCMS, relative colorimetric, white point adapted to sRGB's D65.
class LabToSrgb {
public:
    LabToSrgb();
    ~LabToSrgb();
    LabToSrgb(const LabToSrgb&) = delete;
    LabToSrgb& operator=(const LabToSrgb&) = delete;

    // `count` pixels of L* (0..100), a*, b* as doubles into R, G, B bytes.
    void convert(const double* lab, std::uint8_t* rgb, std::size_t count) const;

private:
    void* transform_;
};

}  // namespace imaging
