#include "imaging/codecs/orientation.h"

#include "imaging/codecs/exif.h"
#include "imaging/ops/transform.h"

namespace imaging {

RasterImage apply_orientation(const RasterImage& image, int orientation) {
    switch (orientation) {
        case 2: return mirror_left_right(image);
        case 3: return rotate180(image);
        case 4: return mirror_top_bottom(image);
        case 5: return mirror_left_right(rotate90_cw(image));   // transpose: (x, y) -> (y, x)
        case 6: return rotate90_cw(image);
        case 7: return mirror_left_right(rotate90_ccw(image));  // transverse
        case 8: return rotate90_ccw(image);
        default: return image;
    }
}

FrameSize oriented_size(FrameSize stored, int orientation) {
    if (orientation >= 5 && orientation <= 8) return {stored.height, stored.width};
    return stored;
}

RasterImage upright_by_exif(RasterImage image) {
    const Bytes* blob = value_as<Bytes>(exif_of(image.info()));
    if (!blob) return image;
    const int orientation = exif::orientation(*blob);
    if (orientation == 1) return image;
    Bytes reset = exif::with_orientation_reset(*blob);
    RasterImage upright = apply_orientation(image, orientation);
    upright.info()["exif"] = std::move(reset);
    return upright;
}

}  // namespace imaging
