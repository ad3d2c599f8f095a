// JPEG joins the registry here; reading is jpeg_read.cpp (on several cores,
// parallel/), writing jpeg_write.cpp (on several cores,
// jpeg_parallel_encode.cpp), and both share libjpeg's error handling
// (jpeg_library.h). The lossless turns of orvelle-cli are jpeg_transform.cpp.
#include "imaging/codecs/codec.h"
#include "imaging/codecs/jpeg/jpeg_internal.h"

namespace imaging {

namespace {

bool sniff_jpeg(std::span<const std::uint8_t> head) {
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Grey, RGB and CMYK as they are; "1" and the wide greys as grey, palettes
// without transparency as RGB. Pictures with alpha are refused.
constexpr StoredLayouts kLayouts{{Mode::L, Mode::RGB, Mode::CMYK}};

}  // namespace

const Codec& jpeg_codec() {
    static const Codec codec{.name = "JPEG", .extensions = {".jpg", ".jpeg"}, .sniff = sniff_jpeg,
                             .open = jpeg::open, .write = jpeg::encode, .stores = kLayouts,
                             .quality = QualityUse::Always,
                             .convert_preparation = ConvertPreparation::FlattenOnWhite, .save_as_label = "JPEG"};
    return codec;
}

}  // namespace imaging
