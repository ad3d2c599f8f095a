#pragma once

#include <cstdint>
#include <string>

#include "imaging/file.h"

namespace orvelle_cli {

// {"format", "mode", "width", "height", "frames", "info": {...}} on one line.
// Info values: integers and reals as numbers (reals keep a decimal point),
// text as strings, pairs as two-element arrays, bytes as {"bytes": N}. A
// header that was read with its frame changes ends in "frame_changes": a list
// of {"frame": n, ...} for each frame whose metadata differs from the frame
// before, with the entries that differ, and null for those it no longer has.
std::string info_json(const imaging::FileHeader& header);

// The same object with {"file": path as given, "file_size": bytes} in front:
// a line of `info`, for one file as for many.
std::string info_json_of_file(const std::string& file, std::uint64_t file_size, const imaging::FileHeader& header);

}  // namespace orvelle_cli
