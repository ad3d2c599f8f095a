#pragma once

// The TIFF codec's two halves, joined into one Codec by tiff.cpp.
#include <memory>

#include "imaging/codecs/codec.h"

namespace imaging::tiff {

// Every directory is a frame, read through libtiff from the file's bytes.
std::unique_ptr<FrameReader> open(FileBytes bytes, const Limits& limits);

// One directory, written through libtiff.
void encode(const RasterImage& image, const SaveOptions& options, ByteSink& out);
// A directory for each page.
void encode_pages(FrameSequence& pages, ByteSink& out);

}  // namespace imaging::tiff
