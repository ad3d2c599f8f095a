// Placeholder until the BMP codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& bmp_codec() {
    static const Codec codec{"BMP", {".bmp"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
