#include "document/icon_frame_rules.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <tuple>

namespace orvelle {

namespace {

template <typename Better>
std::vector<std::size_t> stable_order(const std::vector<FrameSize>& sizes, Better better) {
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return better(sizes[a], sizes[b]); });
    return order;
}

}  // namespace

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

std::vector<std::size_t> ico_frame_order(const std::vector<FrameSize>& sizes) {
    return stable_order(sizes, [](const FrameSize& a, const FrameSize& b) {
        const auto key = [](const FrameSize& s) {
            return std::tuple(std::int64_t{s.width} * s.height, s.width, s.height);
        };
        return key(a) > key(b);
    });
}

std::vector<std::size_t> icns_frame_order(const std::vector<FrameSize>& sizes) {
    return stable_order(sizes, [](const FrameSize& a, const FrameSize& b) {
        return frame_preference(a) > frame_preference(b);
    });
}

// Appended piece by piece: GCC 12 misreports "(" + text under -O2 as an
// overlapping copy.
std::string size_text(const FrameSize& size) {
    std::string text = "(";
    text += std::to_string(size.width);
    text += ", ";
    text += std::to_string(size.height);
    text += ')';
    return text;
}

}  // namespace orvelle
