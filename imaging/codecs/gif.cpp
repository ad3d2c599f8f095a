// Placeholder until the GIF codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& gif_codec() {
    static const Codec codec{"GIF", {".gif"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
