// PNG joins the registry here; reading is png_read.cpp, writing png_write.cpp.
#include <algorithm>
#include <array>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/png/png_internal.h"

namespace imaging {

namespace {

bool sniff_png(std::span<const std::uint8_t> head) {
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return head.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head.begin());
}

}  // namespace

const Codec& png_codec() {
    // The layouts of png_write.cpp.
    static const Codec codec{
        .name = "PNG", .extensions = {".png"}, .sniff = sniff_png, .open = png::open, .write = png::encode,
        .stores = {{Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::I16}, true},
        .save_as_label = "PNG"};
    return codec;
}

}  // namespace imaging
