// Placeholder until the PNG codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& png_codec() {
    static const Codec codec{"PNG", {".png"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
