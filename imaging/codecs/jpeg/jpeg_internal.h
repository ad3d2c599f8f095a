#pragma once

// The JPEG codec's two halves, joined into one Codec by jpeg.cpp.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/codecs/codec.h"

namespace imaging::jpeg {

// The one frame, upright by its EXIF orientation.
std::unique_ptr<FrameReader> open(FileBytes bytes);

// "L", "RGB" and "CMYK" as they are, every other mode as its stored form.
std::vector<std::uint8_t> encode(const RasterImage& image, const SaveOptions& options);

}  // namespace imaging::jpeg
