#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "imaging/image.h"

// The pictures the benchmarks work on, from the folder named by the
// environment variable ORVELLE_BENCH_INPUTS (bench/prepare-inputs fills it).
// Each loader throws std::runtime_error naming the missing file, which the
// benchmark turns into a skip.
namespace bench {

std::filesystem::path input_path(std::string_view name);

// The whole file, read once and kept for the rest of the run.
const std::vector<std::uint8_t>& input_bytes(std::string_view name);

// The pixels of a Netpbm PAM file (8-bit "GRAYSCALE", "RGB" or "RGB_ALPHA")
// as an "L", "RGB" or "RGBA" image, read by the harness itself so that encoder
// and operation benchmarks do not depend on any of the library's decoders.
// Read once and kept; the copies returned share its pixels.
const imaging::RasterImage& input_image(std::string_view pam_name);

}  // namespace bench
