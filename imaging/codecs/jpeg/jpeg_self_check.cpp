#include "imaging/codecs/jpeg/jpeg_self_check.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "imaging/codecs/jpeg/jpeg_decode.h"
#include "imaging/error.h"
#include "imaging/progress.h"

namespace imaging::jpeg {

namespace {

std::function<void(RasterImage&)>& reference_change() {
    static std::function<void(RasterImage&)> change;
    return change;
}

// Edges in both directions over a gradient, with a little noise: every
// coefficient the transform has is in use, and the chroma varies from one
// sample to the next.
RasterImage check_picture(Mode mode, int width, int height) {
    RasterImage picture(mode, width, height);
    unsigned noise = 7;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.mutable_row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < picture.bytes_per_pixel(); ++c) {
                noise = noise * 1103515245u + 12345u;
                int value = (x * 5 + y * 3 + c * 70) % 256;
                if ((x / 7 + y / 5) % 2) value = 255 - value;
                value += int((noise >> 16) % 9) - 4;
                row[x * picture.bytes_per_pixel() + c] = std::uint8_t(std::clamp(value, 0, 255));
            }
    }
    return picture;
}

struct CheckLayout {
    Mode mode;
    int luma_h, luma_v;
    unsigned restart_interval;
};

// Grey, 4:4:4, 4:2:2 with restart markers, 4:2:0 and 4:4:0, each a few MCU
// rows high with a partial MCU at the right and bottom edges.
constexpr CheckLayout kLayouts[] = {
    {Mode::L, 1, 1, 0}, {Mode::RGB, 1, 1, 0}, {Mode::RGB, 2, 1, 2}, {Mode::RGB, 2, 2, 0}, {Mode::RGB, 1, 2, 0},
};

bool parallel_decoder_agrees() {
    try {
        for (const CheckLayout& layout : kLayouts) {
            const RasterImage picture =
                check_picture(layout.mode, 8 * 4 * layout.luma_h + 5, 8 * 4 * layout.luma_v + 3);
            const Bytes file = encode_sampled(picture, layout.luma_h, layout.luma_v, layout.restart_interval);
            RasterImage reference = decode_jpeg(file, Decoder::LibjpegOnly);
            if (reference_change()) reference_change()(reference);
            bool parallel_used = false;
            const RasterImage fast = decode_jpeg(file, Decoder::Parallel, 3, &parallel_used);
            if (!parallel_used || !fast.same_pixels(reference)) return false;
        }
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

bool parallel_decoder_trusted() {
    static const bool trusted = [] {
        // The check's own pictures are no part of what the caller decodes.
        const ForwardedRowProgress unheard(nullptr);
        const bool agrees = parallel_decoder_agrees();
        if (!agrees)
            std::fputs("orvelle: the parallel JPEG decoder differs from this libjpeg; JPEG files are decoded by "
                       "libjpeg alone\n",
                       stderr);
        return agrees;
    }();
    return trusted;
}

void alter_self_check_reference(std::function<void(RasterImage&)> change) { reference_change() = std::move(change); }

}  // namespace imaging::jpeg
