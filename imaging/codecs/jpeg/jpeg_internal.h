#pragma once

// The JPEG codec's two halves, joined into one Codec by jpeg.cpp.
#include <memory>

#include "imaging/codecs/codec.h"

namespace imaging::jpeg {

// The one frame, upright by its EXIF orientation.
std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits);

// "L", "RGB" and "CMYK" as they are, every other mode as its stored form.
void encode(const RasterImage& image, const SaveOptions& options, ByteSink& out);

}  // namespace imaging::jpeg
