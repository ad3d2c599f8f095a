#pragma once

// The PNG codec's two halves, joined into one Codec by png.cpp.
#include <memory>
#include <vector>

#include "imaging/codecs/codec.h"

namespace imaging::png {

// Reads frame 0 (the default image) with libpng; later frames are EndOfFrames.
std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits);

// Writes the chunks itself; pixel data goes through the parallel compressor of png_idat.h.
void encode(const RasterImage& image, const SaveOptions& options, ByteSink& out);

}  // namespace imaging::png
