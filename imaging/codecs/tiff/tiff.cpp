// TIFF joins the registry here; reading is tiff_read.cpp (the layouts it
// knows, tiff_layout.cpp), writing tiff_write.cpp, and both go through
// libtiff over memory (tiff_stream.cpp).
#include "imaging/codecs/codec.h"
#include "imaging/codecs/tiff/tiff_internal.h"

namespace imaging {

namespace {

bool sniff_tiff(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

// Every mode as it is; a palette with transparency as "RGBA", since a TIFF
// palette has no alpha.
constexpr StoredLayouts kLayouts{{Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK,
                                  Mode::I16, Mode::I32, Mode::F32}};

}  // namespace

const Codec& tiff_codec() {
    static const Codec codec{.name = "TIFF", .extensions = {".tiff", ".tif"}, .sniff = sniff_tiff,
                             .open = tiff::open, .write = tiff::encode, .write_frames = tiff::encode_pages,
                             .stores = kLayouts,
                             .save_as_label = "TIFF"};
    return codec;
}

}  // namespace imaging
