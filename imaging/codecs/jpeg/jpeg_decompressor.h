#pragma once
// A libjpeg decompressor that bounds the work a crafted progressive file can
// ask for: used for decoding pixels and for reading coefficients alike.
#include <cstddef>
#include <cstdint>

#include "imaging/codecs/jpeg/jpeg_library.h"

namespace imaging::jpeg {

// The progress of one decode: which scan was last seen, the blocks its scans
// have walked, and for every component and coefficient the lowest bit its
// scans have given so far.
struct ScanProgress {
    jpeg_progress_mgr pub;
    std::size_t file_bytes = 0;
    int last_scan = 0;
    std::uint64_t block_visits = 0;
    // kNoBits: no scan has given the coefficient yet.
    static constexpr int kNoBits = 16;
    int known_bit[MAX_COMPONENTS][DCTSIZE2];
};

// Fails a file whose progressive scans would walk its blocks far more often
// than its size pays for (see jpeg_decompressor.cpp).
class Decompressor : public Handle<jpeg_decompress_struct> {
public:
    explicit Decompressor(std::size_t file_bytes);

private:
    ScanProgress progress_{};
};

}  // namespace imaging::jpeg
