// Placeholder until the WEBP codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& webp_codec() {
    static const Codec codec{"WEBP", {".webp"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
