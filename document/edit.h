#pragma once

// The edits a user makes to an image, one value type for the window's commands
// and for orvelle-cli's OPs, and the one function that applies them.

#include <cstdint>
#include <string_view>
#include <variant>

#include "imaging/image.h"
#include "imaging/info.h"
#include "imaging/ops/crop.h"

namespace orvelle {

enum class FlipDirection { Horizontal, Vertical };

// 90 turns clockwise, -90 counter-clockwise, 180 half way; other angles fail.
struct Rotate {
    int degrees = 90;
};

struct Flip {
    FlipDirection direction = FlipDirection::Horizontal;
};

struct Crop {
    imaging::Box box;
};

// Lanczos resampling to exactly this size.
struct Resize {
    int width = 0;
    int height = 0;
};

// A new resolution as metadata: the pixels stay as they are.
struct SetDpi {
    imaging::NumberPair dpi;
};

// A new resolution by resampling to the size the DPI size rule gave. The
// sides are 64-bit because that rule can give any size; one of 0 or past the
// limits fails, naming the size, before a pixel is touched.
struct ResampleToDpi {
    std::int64_t width = 0;
    std::int64_t height = 0;
    imaging::NumberPair dpi;
};

using Edit = std::variant<Rotate, Flip, Crop, Resize, SetDpi, ResampleToDpi>;

// A new image: `image` with the edit applied. Failures are imaging::Error.
imaging::RasterImage apply_edit(const imaging::RasterImage& image, const Edit& edit);

// The rotation by `degrees`; any angle but 90, -90 and 180 fails with an
// imaging::Error, so a command can refuse it before it touches the history.
Rotate rotation(int degrees);

// "horizontal" or "vertical"; any other word fails with an imaging::Error.
FlipDirection flip_direction(std::string_view word);

}  // namespace orvelle
