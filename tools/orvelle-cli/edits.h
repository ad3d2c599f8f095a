#pragma once

#include "imaging/image.h"
#include "tools/orvelle-cli/command_line.h"

namespace orvelle_cli {

// The image with one OP of `convert` applied, through the image library.
imaging::RasterImage apply_edit(const imaging::RasterImage& image, const Edit& edit);

}  // namespace orvelle_cli
