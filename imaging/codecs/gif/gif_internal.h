#pragma once

// The GIF codec's two halves, joined into one Codec by gif.cpp.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/codecs/codec.h"

namespace imaging::gif {

// Frame n is the animation's picture at frame n (gif_read.cpp says how).
std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits);

// One frame, with the picture's own palette or one quantised for it.
std::vector<std::uint8_t> encode(const RasterImage& image, const SaveOptions& options);
// An animation, frame by frame.
void encode_frames(FrameSequence& frames, ByteSink& out);

}  // namespace imaging::gif
