#pragma once

#include <cstdint>
#include <vector>

#include "imaging/codecs/codec.h"

// What the robustness suite and the fuzzers do with untrusted bytes.
namespace robustness {

// Opens bytes as any format, goes through every frame (up to a bound) and
// converts each to RGBA. Returns normally or throws imaging::Error; anything
// else escaping is a fault.
void decode_all_frames(std::vector<std::uint8_t> bytes);

// Hands the bytes to one codec's reader directly, whatever their content, and
// decodes every frame (up to the same bound). Same contract.
void decode_with_codec(const imaging::Codec& codec, const std::vector<std::uint8_t>& bytes);

// decode_with_codec for every codec, each refusal caught.
void decode_with_every_codec(const std::vector<std::uint8_t>& bytes);

}  // namespace robustness
