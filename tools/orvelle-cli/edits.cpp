/*
 * Applies one edit by passing the fields that its kind uses to the matching image library call,
 * and returns a new image.
 */
#include "tools/orvelle-cli/edits.h"

#include "imaging/ops/crop.h"
#include "imaging/ops/resample.h"
#include "imaging/ops/transform.h"

namespace orvelle_cli {

imaging::RasterImage apply_edit(const imaging::RasterImage& image, const Edit& edit) {
    switch (edit.kind) {
    case Edit::Kind::Rotate:
        if (edit.degrees == 90) return imaging::rotate90_cw(image);
        if (edit.degrees == -90) return imaging::rotate90_ccw(image);
        // Every angle other than 90 and -90 ends up here, so the angle must be validated before
        // this call.
        return imaging::rotate180(image);
    case Edit::Kind::Flip:
        return edit.horizontal ? imaging::mirror_left_right(image) : imaging::mirror_top_bottom(image);
    case Edit::Kind::Resize: return imaging::resize_lanczos(image, edit.values[0], edit.values[1]);
    case Edit::Kind::Crop:
        return imaging::crop(image, {edit.values[0], edit.values[1], edit.values[2], edit.values[3]});
    case Edit::Kind::Dpi: {
        // The input is const, so the change is made on a copy, in its "dpi" entry alone.
        imaging::RasterImage out = image;
        out.info()["dpi"] = edit.dpi;
        return out;
    }
    }
    return image;
}

}  // namespace orvelle_cli
