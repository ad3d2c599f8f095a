// Placeholder until the JPEG codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& jpeg_codec() {
    static const Codec codec{"JPEG", {".jpg", ".jpeg"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
