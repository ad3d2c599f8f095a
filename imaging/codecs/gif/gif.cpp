// GIF joins the registry here; reading is gif_read.cpp (compositing the frames,
// gif_canvas.h), writing gif_write.cpp.
#include <cstring>

#include "imaging/codecs/codec.h"
#include "imaging/codecs/gif/gif_internal.h"

namespace imaging {

namespace {

bool sniff_gif(std::span<const std::uint8_t> head) {
    return head.size() >= 6 && (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0);
}

// Palettes with their transparency, greys and two levels as they are; colour
// is quantised, "LA" through "RGBA", so alpha keeps a transparent index.
constexpr StoredLayouts kLayouts{{Mode::One, Mode::L, Mode::P, Mode::RGB, Mode::RGBA}, true};

}  // namespace

const Codec& gif_codec() {
    static const Codec codec{.name = "GIF", .extensions = {".gif"}, .sniff = sniff_gif, .open = gif::open,
                             .write = written_whole<gif::encode>, .write_frames = gif::encode_frames, .stores = kLayouts, .save_as_label = "GIF"};
    return codec;
}

}  // namespace imaging
