#pragma once

#include "imaging/codecs/codec.h"
#include "imaging/image.h"

namespace imaging {

// The picture turned upright from a stored EXIF or TIFF orientation (1..8):
// 2 mirrored, 3 rotated 180°, 4 flipped, 5 transposed, 6 stored rotated a
// quarter turn anticlockwise, 7 transversed, 8 stored rotated clockwise.
// Any other value leaves the image as it is. A turned picture's "xmp" says
// tiff:Orientation 1, as its pixels are upright. Taken by value, so a caller
// done with the image moves it in and an upright one comes back without a
// copy of its info.
RasterImage apply_orientation(RasterImage image, int orientation);
// The header of that picture: sides and "dpi" swapped where it turns a quarter.
FrameHeader apply_orientation(FrameHeader header, int orientation);

// The size a picture stored at `stored` has once turned upright: orientations
// 5 to 8 swap its sides.
FrameSize oriented_size(FrameSize stored, int orientation);

// For decoders of formats that carry EXIF: turns the image upright by the
// orientation in its info "exif" and resets that orientation to 1 (and the
// XMP's, by apply_orientation), so that a later save does not rotate the
// picture a second time.
RasterImage upright_by_exif(RasterImage image);
// The header of that upright picture: the sides swapped where the
// orientation turns it a quarter, the same orientation reset.
FrameHeader upright_by_exif(FrameHeader header);

}  // namespace imaging
