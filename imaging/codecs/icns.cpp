// Placeholder until the ICNS codec lands: registered, but reads and writes nothing.
#include "imaging/codecs/codec.h"

namespace imaging {

const Codec& icns_codec() {
    static const Codec codec{"ICNS", {".icns"}, nullptr, nullptr, nullptr};
    return codec;
}

}  // namespace imaging
