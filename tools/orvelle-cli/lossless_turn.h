#pragma once

// JPEG to JPEG with only turns, flips and crops (and --dpi beside them): the
// file's DCT coefficients are moved instead of decoding and encoding again,
// so no quality is lost. Without --quality only, since a quality asks for a
// new encode.

#include <optional>
#include <string>

#include "imaging/info.h"
#include "tools/orvelle-cli/command_line.h"
#include "tools/orvelle-cli/source.h"

namespace orvelle_cli {

// The output file's bytes when `call` turns `source` into `output` that
// way; absent where the decode path must do it (another format on either
// side, another OP, or a picture whose edge blocks would move). Reading
// failures name the source.
std::optional<imaging::Bytes> turned_losslessly(Source& source, const Invocation& call, const std::string& output);

}  // namespace orvelle_cli
