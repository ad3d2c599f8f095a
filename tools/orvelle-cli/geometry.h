#pragma once

// --resize as ImageMagick writes its geometry: "WxH" is an exact size; "P%",
// "Wx" and "xH" keep the picture's aspect ratio, so their size is known only
// once the picture (after the OPs before it) is there.

#include <optional>
#include <string>
#include <variant>

#include "document/edit.h"
#include "imaging/image.h"

namespace orvelle_cli {

// Scaled by `percent` on both sides, or to `width` or `height` (exactly one
// of the three is set) with the other side following.
struct ScaledResize {
    double percent = 0;
    int width = 0;
    int height = 0;
};

// The exact size for a picture of width x height. Each side is
// floor(side * percent / 100 + 0.5), or floor(side * asked / matching side
// + 0.5): ImageMagick's rounding, halves go up; and at least 1.
orvelle::Resize resolve(const ScaledResize& resize, int width, int height);

using Operation = std::variant<orvelle::Edit, ScaledResize>;

imaging::RasterImage apply_operation(const imaging::RasterImage& image, const Operation& operation);

// "WxH" as an exact Resize, "P%", "Wx" or "xH" as a ScaledResize; none for
// anything else (sizes are positive integers, percentages positive numbers).
std::optional<Operation> parse_resize(const std::string& text);

}  // namespace orvelle_cli
