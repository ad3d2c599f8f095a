// The name our imaging library goes by in user-facing texts (About box, CLI --version, file comments).
#pragma once

namespace imaging {

inline constexpr const char* IMAGING_LIBRARY_NAME = "Orvelle imaging";

}  // namespace imaging
