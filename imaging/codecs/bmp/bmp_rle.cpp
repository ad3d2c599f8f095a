#include "imaging/codecs/bmp/bmp_rle.h"

#include <algorithm>

namespace imaging {

namespace {

constexpr int kLongestCode = 255;
constexpr int kShortestStretch = 3;  // codes 0, 1 and 2 are escapes

// Pixels from x on that one run code holds: one index repeated (RLE8), or two
// alternating (RLE4).
int run_at(const std::uint8_t* p, int x, int width, int bits) {
    const int period = bits == 8 ? 1 : 2;
    int run = 1;
    while (x + run < width && run < kLongestCode && p[x + run] == p[x + run % period]) ++run;
    return run;
}

// An absolute stretch: its pixels packed at `bits`, padded to 16 bits.
void append_stretch(const std::uint8_t* p, int count, int bits, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {0, std::uint8_t(count)});
    const std::size_t start = out.size();
    if (bits == 8) {
        out.insert(out.end(), p, p + count);
    } else {
        for (int i = 0; i < count; i += 2)
            out.push_back(std::uint8_t(p[i] << 4 | (i + 1 < count ? p[i + 1] : 0)));
    }
    if ((out.size() - start) % 2) out.push_back(0);
}

}  // namespace

void append_rle_row(const std::uint8_t* p, int width, int bits, std::vector<std::uint8_t>& out) {
    // A run pays for its two bytes when it saves on a stretch's bytes: at 8
    // bits from three pixels, at 4 bits (two pixels a byte) from six.
    const int worth_a_run = bits == 8 ? 3 : 6;
    const auto put_run = [&](int x, int count) {
        const std::uint8_t value = bits == 8 ? p[x] : std::uint8_t(p[x] << 4 | (count > 1 ? p[x + 1] : 0));
        out.insert(out.end(), {std::uint8_t(count), value});
    };
    int x = 0;
    while (x < width) {
        const int run = run_at(p, x, width, bits);
        if (run >= worth_a_run || (bits == 8 && run == 2)) {
            put_run(x, run);
            x += run;
            continue;
        }
        const int start = x;
        while (x < width && x - start < kLongestCode && run_at(p, x, width, bits) < worth_a_run) ++x;
        const int count = x - start;
        if (count >= kShortestStretch) {
            append_stretch(p + start, count, bits, out);
        } else {
            // Too short for a stretch: runs of one pixel (RLE8) or of up to two (RLE4).
            for (int i = start; i < x; i += bits == 8 ? 1 : 2) put_run(i, bits == 8 ? 1 : std::min(2, x - i));
        }
    }
    out.insert(out.end(), {0, 0});
}

void append_rle_end(std::vector<std::uint8_t>& out) { out.insert(out.end(), {0, 1}); }

}  // namespace imaging
