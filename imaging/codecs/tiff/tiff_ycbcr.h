#pragma once
// Subsampled 8-bit YCbCr as TIFF stores it uncompressed or losslessly
// compressed: rows of blocks, each block h x v luma samples (row by row), then
// one Cb and one Cr. Converted with libtiff's own fixed-point tables, so the
// colours are the ones its RGBA reader gives, without its per-pixel calls.
#include <array>
#include <cstddef>
#include <cstdint>

namespace imaging::tiff_ycbcr {

// Where converted pixels go: packed RGB rows of a picture, clipped to its size.
struct RgbTarget {
    std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class BlockConverter {
public:
    // `luma` and `reference` as the directory's YCbCrCoefficients and
    // ReferenceBlackWhite (or their defaults); h and v are 1, 2 or 4.
    BlockConverter(int h, int v, std::array<float, 3> luma, std::array<float, 6> reference);

    // Bytes of one row of `blocks` blocks.
    std::size_t block_row_bytes(std::size_t blocks) const { return blocks * std::size_t(h_ * v_ + 2); }

    // Converts `block_rows` rows of `blocks` blocks from `data`, the first
    // block's top-left pixel landing at (x0, y0); pixels past the target's
    // right or bottom edge (a partial block, a tile's padding) are dropped.
    void convert(const std::uint8_t* data, std::size_t blocks, std::uint32_t block_rows, const RgbTarget& target,
                 std::uint32_t x0, std::uint32_t y0) const;

private:
    int h_;
    int v_;
    std::array<std::int32_t, 256> y_{};
    std::array<std::int32_t, 256> cr_red_{};
    std::array<std::int32_t, 256> cb_blue_{};
    std::array<std::int32_t, 256> cr_green_{};
    std::array<std::int32_t, 256> cb_green_{};
};

}  // namespace imaging::tiff_ycbcr
