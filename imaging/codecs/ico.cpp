// Placeholder until the ICO codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& ico_codec() {
    static const Codec codec{"ICO", {".ico"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
