#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"

// The texts of the image information dialog, without widgets.
namespace orvelle::info_rules {

// "{n} bytes" below 1024, then KB and MB with two decimals; "Not available"
// when the size could not be read.
std::string file_size_text(std::optional<std::uintmax_t> bytes);

// "{a}:{b}": width and height divided by their greatest common divisor.
std::string aspect_ratio_text(int width, int height);

// The table's description of a mode, or the mode's own name.
std::string mode_description(std::string_view mode);

// The "dpi" entry (72 x 72 when absent): a pair as "{x} × {y}" rounded to the
// nearest integer, ties to even; a single number rounded; anything else in
// its textual form.
std::string dpi_text(const imaging::InfoMap& info);

// Megapixels with two decimals from a million pixels on; below, the count
// with commas between groups of three digits (921,600).
std::string pixel_count_text(int width, int height);

struct Row {
    std::string key;
    std::string value;
};

// The dialog's rows in order; "JPEG Quality:" only for a JPEG with a
// "quality" entry, "Compression:" only with a "compression" entry.
std::vector<Row> info_rows(const imaging::RasterImage& image, const std::filesystem::path& path,
                           std::optional<std::uintmax_t> file_size);

}  // namespace orvelle::info_rules
