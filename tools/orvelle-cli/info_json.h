#pragma once

#include <cstdint>
#include <string>

#include "imaging/file.h"

namespace orvelle_cli {

// {"format", "mode", "width", "height", "frames", "info": {...}} on one line.
// Info values: integers and reals as numbers (reals keep a decimal point),
// text as strings, pairs as two-element arrays, bytes as {"bytes": N}.
std::string info_json(const imaging::FileHeader& header);

// The same object with {"file": path as given, "file_size": bytes} in front:
// a line of `info`, for one file as for many.
std::string info_json_of_file(const std::string& file, std::uint64_t file_size, const imaging::FileHeader& header);

}  // namespace orvelle_cli
