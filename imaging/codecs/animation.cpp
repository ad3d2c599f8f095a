/*
 * Holds the rules for an animation's frames: one size throughout, with a mismatch reported by
 * frame number and both sizes, and a play count worked out from the frame's info and format.
 */
#include "imaging/codecs/animation.h"

#include <string>
#include <variant>

#include "imaging/error.h"

namespace imaging {

void check_frame_size(std::string_view format, int n, const RasterImage& frame, int width, int height) {
    if (frame.width() == width && frame.height() == height) return;
    throw Error(std::string(format) + ": frame " + std::to_string(n) + " is " + std::to_string(frame.width()) + " x " +
                std::to_string(frame.height()) + " pixels, the animation " + std::to_string(width) + " x " +
                std::to_string(height) + "; an animation's frames have one size");
}

std::int64_t plays_of(const RasterImage& frame) {
    const auto found = frame.info().find("loop");
    const std::int64_t* loop = found == frame.info().end() ? nullptr : std::get_if<std::int64_t>(&found->second);
    if (!loop || *loop < 0) return 1;
    const bool gif = frame.format() && *frame.format() == "GIF";
    // A GIF loop of 3 gives 4 plays, while 0 stays 0, for ever.
    return gif && *loop > 0 ? *loop + 1 : *loop;
}

}  // namespace imaging
