/*
 * Turns an edit value into a new image: the alternative held by the variant picks the imaging
 * operation, and the image passed in is only read. The angle check serves commands before an edit
 * exists and runs again when the edit is applied, so a Rotate built by hand is held to the same
 * three angles.
 */
#include "document/edit.h"

#include <string>

#include "imaging/error.h"
#include "imaging/ops/resample.h"
#include "imaging/ops/transform.h"

namespace orvelle {

namespace {

// Gathers the lambdas' call operators into one visitor. There is no catch-all, so an Edit
// alternative without its own lambda does not compile.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

imaging::RasterImage rotated(const imaging::RasterImage& image, int degrees) {
    // rotation() has thrown for other angles by now, so default stands for 180 alone.
    switch (rotation(degrees).degrees) {
        case 90: return imaging::rotate90_cw(image);
        case -90: return imaging::rotate90_ccw(image);
        default: return imaging::rotate180(image);
    }
}

// The image comes by value, so the new resolution goes into the copy's info and the caller's image
// keeps its own.
imaging::RasterImage with_dpi(imaging::RasterImage image, const imaging::NumberPair& dpi) {
    imaging::set_dpi(image.info(), dpi);
    return image;
}

}  // namespace

imaging::RasterImage apply_edit(const imaging::RasterImage& image, const Edit& edit) {
    return std::visit(
        Overloaded{
            [&](const Rotate& rotate) { return rotated(image, rotate.degrees); },
            [&](const Flip& flip) {
                return flip.direction == FlipDirection::Horizontal ? imaging::mirror_left_right(image)
                                                                   : imaging::mirror_top_bottom(image);
            },
            [&](const Crop& crop) { return imaging::crop(image, crop.box); },
            [&](const Resize& resize) { return imaging::resize_lanczos(image, resize.width, resize.height); },
            [&](const SetDpi& set) { return with_dpi(image, set.dpi); },
            [&](const ResampleToDpi& resample) {
                // This has to come before the casts to int: a side of 4294967297 would shrink to 1
                // and pass for a valid size.
                imaging::checked_image_bytes(resample.width, resample.height, image.bytes_per_pixel(),
                                             "resampled image");
                return with_dpi(imaging::resize_lanczos(image, int(resample.width), int(resample.height)),
                                resample.dpi);
            },
        },
        edit);
}

Rotate rotation(int degrees) {
    if (degrees != 90 && degrees != -90 && degrees != 180)
        throw imaging::Error("cannot rotate by " + std::to_string(degrees) + " degrees");
    return {degrees};
}

FlipDirection flip_direction(std::string_view word) {
    if (word == "horizontal") return FlipDirection::Horizontal;
    if (word == "vertical") return FlipDirection::Vertical;
    throw imaging::Error("cannot flip in direction \"" + std::string(word) + "\"");
}

}  // namespace orvelle
