#pragma once

// The encoder options of the two save commands. Both keep the image's DPI.
// The quality follows the codec's declaration (imaging::QualityUse): Save As
// writes every format with a quality setting at 95 (JPEG, WebP), Save only
// those that declare it always (JPEG) and leaves the others (WebP) at the
// encoder's default.

#include <filesystem>

#include "imaging/codecs/codec.h"
#include "imaging/info.h"

namespace orvelle {

inline constexpr int SAVE_QUALITY = 95;

// Follows the encoder's refusal of a picture whose alpha its format cannot
// hold ("cannot write mode RGBA as JPEG"): Save writes the picture as it is,
// and Convert is what flattens it.
inline constexpr const char* FLATTEN_HINT = "; use Convert Format to flatten it";

enum class SaveCommand { Save, SaveAs };

imaging::SaveOptions save_options(const imaging::InfoMap& info, const std::filesystem::path& path,
                                  SaveCommand command);

}  // namespace orvelle
