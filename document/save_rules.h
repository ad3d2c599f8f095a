#pragma once

// The encoder options of the two save commands. Both keep the image's DPI;
// JPEG is written at quality 95, and Save As also gives WebP quality 95 while
// Save leaves WebP at the encoder's default.

#include <filesystem>

#include "imaging/codecs/codec.h"
#include "imaging/info.h"

namespace orvelle {

inline constexpr int SAVE_QUALITY = 95;

enum class SaveCommand { Save, SaveAs };

imaging::SaveOptions save_options(const imaging::InfoMap& info, const std::filesystem::path& path,
                                  SaveCommand command);

}  // namespace orvelle
