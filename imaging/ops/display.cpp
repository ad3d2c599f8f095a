#include "imaging/ops/display.h"

#include "imaging/ops/composite.h"
#include "imaging/ops/convert.h"

namespace imaging {

RasterImage display_image(const RasterImage& image) {
    switch (image.mode()) {
        case Mode::RGBA: return composite(image, white_canvas(image.width(), image.height()), bands(image).at(3));
        case Mode::RGB: return image;
        default: return convert(image, Mode::RGB);
    }
}

}  // namespace imaging
