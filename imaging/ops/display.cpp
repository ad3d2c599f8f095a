/*
 * Chooses by mode how a picture becomes opaque RGB, as an image or as packed bytes. Both functions
 * must branch alike, or the two forms would show different pixels.
 */
#include "imaging/ops/display.h"

#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"

namespace imaging {

RasterImage display_image(const RasterImage& image) {
    switch (image.mode()) {
        case Mode::RGBA: return flatten_on_white(image);
        case Mode::RGB: return image;
        default: return convert(image, Mode::RGB);
    }
}

PackedBytes display_bytes(const RasterImage& image) {
    switch (image.mode()) {
        case Mode::RGBA: return pack_rgb_on_white(image);
        case Mode::RGB: return pack_rgb(image);
        default: return pack_rgb(convert(image, Mode::RGB));
    }
}

}  // namespace imaging
