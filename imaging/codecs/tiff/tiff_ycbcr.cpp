/*
 * Turns blocks of subsampled YCbCr samples into packed RGB pixels by table lookup and integer
 * addition. The constructor has libtiff compute its tables once and copies them into the object.
 * The convert method then only reads them, so one converter can serve many strips or tiles that
 * share the same coefficients and block shape. Each block's single Cb and Cr pair gives three
 * colour offsets, which are added to every luma sample of that block and clamped to 0 to 255.
 */
#include "imaging/codecs/tiff/tiff_ycbcr.h"

#include <tiffio.h>

#include <algorithm>
#include <memory>

namespace imaging::tiff_ycbcr {

namespace {

// libtiff's fixed-point scale for the green terms.
constexpr int kShift = 16;

// Plain comparisons: this runs for every pixel, in unoptimised test builds too.
std::uint8_t clamped(std::int32_t v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

BlockConverter::BlockConverter(int h, int v, std::array<float, 3> luma, std::array<float, 6> reference)
    : h_(h), v_(v) {
    // libtiff lays its tables out behind the state it is given: a clamping
    // table of 4 x 256 bytes and five tables of 256 ints.
    constexpr std::size_t kBytes = sizeof(TIFFYCbCrToRGB) + sizeof(long) + 4 * 256 + 5 * 256 * sizeof(std::int32_t);
    // An array of max_align_t gives the state suitable alignment, and the extra element makes up
    // for the division rounding down. The storage ends with the constructor, so the tables must be
    // copied out.
    const auto storage = std::make_unique<std::max_align_t[]>(kBytes / sizeof(std::max_align_t) + 1);
    auto* state = reinterpret_cast<TIFFYCbCrToRGB*>(storage.get());
    TIFFYCbCrToRGBInit(state, luma.data(), reference.data());
    std::copy_n(state->Y_tab, 256, y_.begin());
    std::copy_n(state->Cr_r_tab, 256, cr_red_.begin());
    std::copy_n(state->Cb_b_tab, 256, cb_blue_.begin());
    std::copy_n(state->Cr_g_tab, 256, cr_green_.begin());
    std::copy_n(state->Cb_g_tab, 256, cb_green_.begin());
}

void BlockConverter::convert(const std::uint8_t* data, std::size_t blocks, std::uint32_t block_rows,
                             const RgbTarget& target, std::uint32_t x0, std::uint32_t y0) const {
    const std::size_t block_bytes = std::size_t(h_ * v_ + 2);
    for (std::uint32_t by = 0; by < block_rows; ++by) {
        // Computed in 64 bits, so a large y0 plus the block offset cannot wrap round and pass the
        // height test.
        const std::uint64_t top = std::uint64_t(y0) + std::uint64_t(by) * std::uint64_t(v_);
        if (top >= target.height) return;
        // With height 5 and v 2, the third block row starts at 4 and only 1 of its 2 rows is
        // written.
        const int rows = int(std::min<std::uint64_t>(std::uint64_t(v_), target.height - top));
        const std::uint8_t* block = data + by * block_row_bytes(blocks);
        for (std::size_t bx = 0; bx < blocks; ++bx, block += block_bytes) {
            const std::uint64_t left = std::uint64_t(x0) + bx * std::uint64_t(h_);
            if (left >= target.width) break;
            const int columns = int(std::min<std::uint64_t>(std::uint64_t(h_), target.width - left));
            const std::uint8_t cb = block[h_ * v_];
            const std::uint8_t cr = block[h_ * v_ + 1];
            const std::int32_t red = cr_red_[cr];
            // Both green terms are still scaled by 65536; adding them before the shift keeps their
            // fractions until the sum is rounded.
            const std::int32_t green = (cb_green_[cb] + cr_green_[cr]) >> kShift;
            const std::int32_t blue = cb_blue_[cb];
            const std::int32_t* y_of = y_.data();
            for (int r = 0; r < rows; ++r) {
                std::uint8_t* out = target.base + std::size_t(top + std::uint64_t(r)) * target.stride + left * 3;
                const std::uint8_t* luma = block + r * h_;
                for (int c = 0; c < columns; ++c, out += 3) {
                    const std::int32_t y = y_of[luma[c]];
                    out[0] = clamped(y + red);
                    out[1] = clamped(y + green);
                    out[2] = clamped(y + blue);
                }
            }
        }
    }
}

}  // namespace imaging::tiff_ycbcr
