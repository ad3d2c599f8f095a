#pragma once

#include <cstdint>
#include <vector>

namespace robustness {

// Opens bytes as any format, goes through every frame (up to a bound) and
// converts each to RGBA. Returns normally or throws imaging::Error; anything
// else escaping is a fault.
void decode_all_frames(std::vector<std::uint8_t> bytes);

// Hands the bytes to every codec's reader directly, whatever their content
// (as the per-format fuzzers do), and decodes every frame. Same contract.
void decode_with_every_codec(const std::vector<std::uint8_t>& bytes);

}  // namespace robustness
