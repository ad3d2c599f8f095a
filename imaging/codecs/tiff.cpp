// Placeholder until the TIFF codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& tiff_codec() {
    static const Codec codec{"TIFF", {".tiff", ".tif"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
