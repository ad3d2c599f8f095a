// The chroma resolution colour JPEGs are written with: full (4:4:4) from
// quality 90 on, as ImageMagick and libvips write them, halved both ways
// (4:2:0, libjpeg's default) below. The encoder and the bare libjpeg-turbo
// benchmark it is measured against both follow it.
#pragma once

namespace imaging {

inline constexpr int kFullChromaQuality = 90;

constexpr bool keeps_full_chroma(int quality) { return quality >= kFullChromaQuality; }

}  // namespace imaging
