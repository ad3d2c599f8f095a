#pragma once

// Which frame of a multi-size icon file the window shows, and the pass that
// goes through the frames to find it. Qt-free, so the ranking and the pass are
// tested without a window or an icon file.

#include <functional>
#include <optional>
#include <string>

#include "imaging/image.h"

namespace orvelle {

struct FrameSize {
    int width = 0;
    int height = 0;
};

// At most this many ICNS frames are probed.
inline constexpr int ICNS_FRAME_LIMIT = 20;

// The rank of an ICNS frame: 0 when not square; otherwise 512 best (1000),
// then 256 (900), 128 (800), any other n x n ranks n, and 1024 ranks 1, so
// the largest size loses to every other square frame.
int frame_preference(const FrameSize& size);

// Whether a later frame beats the best one so far; on a tie the earlier frame
// stays. ICO: the larger area, then the wider, then the taller. ICNS: the
// higher frame_preference.
bool better_ico_frame(const FrameSize& later, const FrameSize& best);
bool better_icns_frame(const FrameSize& later, const FrameSize& best);

struct IconFrame {
    int number = 0;
    FrameSize size;
    imaging::RasterImage image;
};

struct IconFrameChoice {
    std::optional<IconFrame> best;  // none when frame 0 already failed
    int count = 0;                  // the frames that loaded
};

// The icon pass's loop: frames 0, 1, ... up to `limit` are read in turn,
// `on_frame` hears of each that loaded, and only the best so far is kept. The
// first frame that fails to load, for whatever reason, ends the loop and adds
// nothing; running out of memory is not such a frame and fails the whole pass
// with an imaging::Error, for the pass's own failure handling.
IconFrameChoice choose_icon_frame(const std::function<imaging::RasterImage(int n)>& read_frame, int limit,
                                  bool (*better)(const FrameSize& later, const FrameSize& best),
                                  const std::function<void(int n, const FrameSize& size)>& on_frame);

FrameSize size_of(const imaging::RasterImage& image);

// "(16, 16)", as the console lines of the icon passes write a size.
std::string size_text(const FrameSize& size);

}  // namespace orvelle
