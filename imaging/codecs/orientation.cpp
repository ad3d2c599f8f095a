/*
 * Turns a decoded picture, or only its header, upright from an orientation number. The number
 * comes from the caller or is taken from the info's EXIF, which is reset as it is read; both ways
 * end in apply_orientation, which resets the XMP. The picture and header paths share the same
 * range tests, so a header's sides are swapped for the same orientations that give the picture a
 * quarter turn.
 */
#include "imaging/codecs/orientation.h"

#include <utility>

#include "imaging/codecs/exif.h"
#include "imaging/codecs/xmp.h"
#include "imaging/ops/transform.h"

namespace imaging {

namespace {

bool turns(int orientation) { return orientation >= 2 && orientation <= 8; }

// An upright picture's XMP says so too.
void reset_xmp_orientation(InfoMap& info) {
    if (const Bytes* packet = value_as<Bytes>(xmp_of(info))) info["xmp"] = xmp::with_orientation_reset(*packet);
}

RasterImage turned(const RasterImage& image, int orientation) {
    switch (orientation) {
        case 2: return mirror_left_right(image);
        case 3: return rotate180(image);
        case 4: return mirror_top_bottom(image);
        // With width w and height h, the clockwise turn takes (x, y) to (h - 1 - y, x), and the
        // mirror makes that (y, x).
        case 5: return mirror_left_right(rotate90_cw(image));   // transpose: (x, y) -> (y, x)
        case 6: return rotate90_cw(image);
        case 7: return mirror_left_right(rotate90_ccw(image));  // transverse
        case 8: return rotate90_ccw(image);
        default: return image;
    }
}

}  // namespace

RasterImage apply_orientation(RasterImage image, int orientation) {
    if (!turns(orientation)) return image;
    RasterImage upright = turned(image, orientation);
    reset_xmp_orientation(upright.info());
    return upright;
}

namespace {

bool turns_a_quarter(int orientation) { return orientation >= 5 && orientation <= 8; }

// The orientation the info's EXIF gives, which it then says is 1.
int take_exif_orientation(InfoMap& info) {
    const Bytes* blob = value_as<Bytes>(exif_of(info));
    if (!blob) return 1;
    const int orientation = exif::orientation(*blob);
    // Values outside 1 to 8 are reset too, though they turn nothing. The assignment may replace
    // what blob points to, so the orientation is read first.
    if (orientation != 1) info["exif"] = exif::with_orientation_reset(*blob);
    return orientation;
}

}  // namespace

FrameHeader apply_orientation(FrameHeader header, int orientation) {
    if (turns(orientation)) reset_xmp_orientation(header.info);
    if (!turns_a_quarter(orientation)) return header;
    header.size = {header.size.height, header.size.width};
    // As the quarter turns do to a picture's resolution.
    if (const auto* dpi = value_as<NumberPair>(dpi_of(header.info))) set_dpi(header.info, NumberPair{dpi->second, dpi->first});
    return header;
}

FrameSize oriented_size(FrameSize stored, int orientation) {
    if (turns_a_quarter(orientation)) return {stored.height, stored.width};
    return stored;
}

RasterImage upright_by_exif(RasterImage image) {
    // Taken in its own statement: as an argument beside the move, it could run after the info had
    // been moved away.
    const int orientation = take_exif_orientation(image.info());
    return apply_orientation(std::move(image), orientation);
}

FrameHeader upright_by_exif(FrameHeader header) {
    const int orientation = take_exif_orientation(header.info);
    return apply_orientation(std::move(header), orientation);
}

}  // namespace imaging
