#pragma once
// The entropy-coded data of a baseline JPEG scan, with its stuffed 0xFF00
// pairs undone once, and where each restart interval starts.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imaging/big_buffers.h"

namespace imaging::jpeg {

struct EntropyData {
    BigBytes bytes;                            // followed by kReadPadding zero bytes
    std::vector<std::uint64_t> interval_bits;  // where each restart interval starts; the first at 0
    std::uint64_t end_bit = 0;

    // Where the data of restart interval `interval` ends.
    std::uint64_t interval_end(std::size_t interval) const {
        return interval + 1 < interval_bits.size() ? interval_bits[interval + 1] : end_bit;
    }
};

// Reads the scan's data from `after_sos` (the first byte after the SOS
// header) up to the end-of-image marker. `restarts` says whether the file
// declares restart intervals. Empty when anything but restart markers in
// their 0..7 order comes before the end of the image, when a marker or a
// stuffed 0xFF00 follows fill bytes (0xFF 0xFF), or the file ends first.
std::optional<EntropyData> read_entropy_data(std::span<const std::uint8_t> after_sos, bool restarts);

}  // namespace imaging::jpeg
