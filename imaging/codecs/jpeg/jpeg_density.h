#pragma once
// The JFIF density a written file states, for the encoder and the lossless
// transform alike.
#include "imaging/codecs/jpeg/jpeg_library.h"
#include "imaging/info.h"

namespace imaging::jpeg {

// Makes `cinfo` write a JFIF marker stating `dpi`.
void set_jfif_density(jpeg_compress_struct& cinfo, const NumberPair& dpi);

}  // namespace imaging::jpeg
