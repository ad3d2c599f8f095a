#pragma once

// Which frame of a multi-size icon file the window shows. Plain functions over
// frame sizes, so the ranking is tested without decoding anything.

#include <cstddef>
#include <string>
#include <vector>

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

// Frame indices, best first. ICO: the largest area first, then the wider, then
// the taller; equal sizes keep their file order. ICNS: the higher
// frame_preference first; equal ranks keep their file order.
std::vector<std::size_t> ico_frame_order(const std::vector<FrameSize>& sizes);
std::vector<std::size_t> icns_frame_order(const std::vector<FrameSize>& sizes);

// "(16, 16)", as the console lines of the icon passes write a size.
std::string size_text(const FrameSize& size);

}  // namespace orvelle
