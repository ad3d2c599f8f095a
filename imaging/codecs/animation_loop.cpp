/*
 * Turns a frame's "loop" entry into a play count; a missing, negative or non-integer entry gives
 * 1.
 */
#include "imaging/codecs/animation_loop.h"

#include <variant>

namespace imaging {

std::int64_t plays_of(const RasterImage& frame) {
    const auto found = frame.info().find("loop");
    const std::int64_t* loop = found == frame.info().end() ? nullptr : std::get_if<std::int64_t>(&found->second);
    if (!loop || *loop < 0) return 1;
    const bool gif = frame.format() && *frame.format() == "GIF";
    // Only a GIF's positive count gains one.
    return gif && *loop > 0 ? *loop + 1 : *loop;
}

}  // namespace imaging
