#pragma once
// JPEG encoding on several cores. The picture is cut into bands of whole MCU
// rows, libjpeg compresses each band on its own, and the bands' entropy-coded
// data are joined into one scan at restart markers: the restart interval is
// one band, so every band starts, as a restart requires, byte-aligned with
// its DC predictions at zero. The file is byte for byte the one libjpeg
// writes for the whole picture with that restart interval and the same
// Huffman tables. All bands share one table set, optimised for a sample of
// the picture (every eighth MCU row).
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/codecs/jpeg/jpeg_library.h"
#include "imaging/image.h"
#include "imaging/info.h"

namespace imaging::jpeg {

// The settings an encode makes after jpeg_set_defaults (quality, sampling,
// density), or the markers it writes after jpeg_start_compress.
using CompressStep = std::function<void(jpeg_compress_struct&)>;

// An "L" or "RGB" picture and how it is to be compressed.
struct BandedPicture {
    const RasterImage& image;
    J_COLOR_SPACE colour_space;
    CompressStep set_up;
    CompressStep write_markers;
};

// The Huffman tables every band codes with: DC and AC, luma and chroma.
struct SharedTables {
    std::array<JHUFF_TBL, 2> dc{};
    std::array<JHUFF_TBL, 2> ac{};
};

// The tables optimised for the sample, with a code for every symbol the
// rest of the picture may need.
SharedTables sampled_tables(const BandedPicture& picture, int band_mcu_rows);

// The file, with a restart interval of `band_mcu_rows` MCU rows.
Bytes encode_in_bands(const BandedPicture& picture, const SharedTables& tables, int band_mcu_rows);

// The MCU rows of each band for a picture of `total_mcu_rows`: a number of
// bands fixed whatever the machine, each at most the 65535 MCUs a restart
// interval may hold.
int band_mcu_rows(int total_mcu_rows, int mcus_per_row);

// The bands' files, each libjpeg's for its rows with the same settings and
// restart interval (the first with the picture's markers), as the one file
// of a picture `height` rows high. The bands' bytes are released as they
// are joined.
Bytes joined_at_restarts(std::vector<Bytes>& files, int height);

// The same for bands coded elsewhere: the headers of `head`, a file libjpeg
// wrote with the picture's settings, restart interval and tables (its own
// data is dropped), then each band's entropy-coded data as `scans` holds it.
Bytes joined_at_restarts(const Bytes& head, std::vector<Bytes>& scans, int height);

// The file in bands sized for the picture alone (so that its bytes do not
// depend on the machine), or absent for a picture too small to pay for it.
std::optional<Bytes> encode_in_parallel(const BandedPicture& picture);

}  // namespace imaging::jpeg
