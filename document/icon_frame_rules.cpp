/*
 * Reads an icon's frames one by one through a callback and keeps the best by the ranking passed
 * in. Both rankings compare strictly, which is what lets the earlier frame stay on a tie. The loop
 * itself holds on to no more than the best frame and the one just read.
 */
#include "document/icon_frame_rules.h"

#include <cstdint>
#include <exception>
#include <new>
#include <tuple>

#include "imaging/error.h"

namespace orvelle {

int frame_preference(const FrameSize& size) {
    if (size.width != size.height) return 0;
    switch (size.width) {
        case 1024: return 1;
        case 512: return 1000;
        case 256: return 900;
        case 128: return 800;
        default: return size.width;
    }
}

bool better_ico_frame(const FrameSize& later, const FrameSize& best) {
    // The area is 64-bit because 65536 x 65536 overflows int. At equal areas the width decides: 64
    // x 16 beats 32 x 32.
    const auto key = [](const FrameSize& s) { return std::tuple(std::int64_t{s.width} * s.height, s.width, s.height); };
    return key(later) > key(best);
}

bool better_icns_frame(const FrameSize& later, const FrameSize& best) {
    return frame_preference(later) > frame_preference(best);
}

IconFrameChoice choose_icon_frame(const std::function<imaging::RasterImage(int n)>& read_frame, int limit,
                                  bool (*better)(const FrameSize& later, const FrameSize& best),
                                  const std::function<void(int n, const FrameSize& size)>& on_frame) {
    IconFrameChoice choice;
    for (int n = 0; n < limit; ++n) {
        imaging::RasterImage frame;
        try {
            frame = read_frame(n);
        } catch (const std::bad_alloc&) {
            // std::bad_alloc derives from std::exception, so its handler has to stand first, or
            // lack of memory would pass for the end of the frames.
            throw imaging::Error("out of memory at frame " + std::to_string(n));
        } catch (const std::exception&) {
            break;
        }
        // Taken before the frame may be moved into the choice, because on_frame needs the size
        // afterwards.
        const FrameSize size = size_of(frame);
        ++choice.count;
        if (!choice.best || better(size, choice.best->size)) choice.best = IconFrame{n, size, std::move(frame)};
        on_frame(n, size);
    }
    return choice;
}

FrameSize size_of(const imaging::RasterImage& image) { return {image.width(), image.height()}; }

std::string size_text(const FrameSize& size) {
    return "(" + std::to_string(size.width) + ", " + std::to_string(size.height) + ")";
}

}  // namespace orvelle
