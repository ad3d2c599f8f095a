#pragma once
// Decodes the single scan of a baseline JPEG on several cores, byte for byte
// as libjpeg (accurate integer DCT, fancy upsampling, RGB or grey output)
// decodes it. Files with restart intervals are split at them; files without
// are split anywhere, each part decoded from a guessed start until Huffman
// codes fall into step with the true decode before it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/codecs/jpeg/parallel/jpeg_entropy.h"
#include "imaging/codecs/jpeg/parallel/jpeg_huffman.h"

namespace imaging::jpeg {

// What the fast decoder handles: 1 component (grey), or Y, Cb, Cr in one
// interleaved scan with chroma at 1 x 1 and luma at 1 x 1, 2 x 1, 2 x 2 or
// 1 x 2.
struct ScanLayout {
    int width = 0;
    int height = 0;
    int components = 1;
    int luma_h = 1;
    int luma_v = 1;
    std::array<const HuffmanTable*, 3> dc{};
    std::array<const HuffmanTable*, 3> ac{};
    std::array<std::array<std::uint16_t, 64>, 3> quant{};  // natural order
    unsigned restart_interval = 0;                         // in MCUs; 0 = none
};

// Writes the picture's rows (RGB or grey, `stride` bytes apart) from `data`,
// in `parts` pieces of work run on the cores. Returns false, with the rows in
// an unknown state, on anything libjpeg would report or handle its own way.
bool decode_scan_in_parallel(const ScanLayout& layout, const EntropyData& data, std::uint8_t* rows,
                             std::size_t stride, int parts);

// The decoder's state at the start of an MCU: where its first code begins,
// which MCU it is (counted from the decoder's start where that is a guess)
// and each component's DC predictor.
struct McuState {
    std::uint64_t bit = 0;
    std::uint32_t mcu = 0;
    std::array<std::uint32_t, 3> dc{};
};

// The true decoder state at the start of every MCU of a scan, from which
// any MCU decodes on its own, in any order and on any core: the scan's
// coefficients without holding them all (about 24 bytes an MCU instead of
// 128 a block). The layout and the data must outlive the index.
class McuIndex {
public:
    // Finds the states in `parts` pieces of work run on the cores; false on
    // anything decode_scan_in_parallel would refuse in finding them.
    bool build(const ScanLayout& layout, const EntropyData& data, int parts);

    // The blocks of one MCU, 64 coefficients each, quantised: the luma
    // blocks row by row, then each chroma block.
    int blocks_in_mcu() const;

    // Decodes MCU `mcu` (counted in the scan's order) into `blocks`, their
    // coefficients where `places` puts them; false on damaged data or codes
    // that do not end where the next MCU starts.
    bool decode(std::uint32_t mcu, std::int16_t* blocks, const CoefficientPlaces& places = kNaturalPlaces) const;

private:
    const ScanLayout* layout_ = nullptr;
    const EntropyData* data_ = nullptr;
    std::uint32_t mcus_ = 0;
    BigBytes starts_;  // McuState for each MCU
};

// Each component's blocks, quantised and in natural order, as rows of blocks
// (64 coefficients each) in MCU order: component c's block row r starts at
// rows[c][r], and holds the MCUs' blocks of that row left to right, those
// past the picture's edge included, as libjpeg's coefficient arrays do.
using CoefficientRows = std::array<std::vector<std::int16_t*>, 3>;

// Fills `rows` from `data` in `parts` pieces of work run on the cores; false,
// with the blocks in an unknown state, where decode_scan_in_parallel would be.
bool decode_coefficients_in_parallel(const ScanLayout& layout, const EntropyData& data, const CoefficientRows& rows,
                                     int parts);

}  // namespace imaging::jpeg
