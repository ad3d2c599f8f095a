#pragma once

// The texts with which the window describes its document: the title and the
// summary line of the status bar. Plain functions, so they are tested without
// a window.

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/info.h"

namespace orvelle {

// Nearest integer, an exact half going to the even neighbour (72.5 -> 72,
// 73.5 -> 74).
std::int64_t round_half_even(double value);

// The image's "dpi" entry as shown in the summary: a pair as "{x}x{y}", a
// single number as one integer, both rounded half to even; any other value in
// its plain text form. Without an entry: "72x72".
std::string dpi_text(const imaging::InfoMap& info);

// "{file_name} - Orvelle - Keldran", or "Orvelle - Keldran" without a file.
std::string window_title(const std::optional<std::string>& file_name);

struct StatusSummary {
    std::string file_name;
    int width = 0;
    int height = 0;
    std::string mode;
    std::optional<std::string> format;  // "Unknown" when absent or empty
    std::string dpi;
};

// "{file} | {w}x{h} | {mode} | {format} | DPI: {dpi}".
std::string status_line(const StatusSummary& summary);

}  // namespace orvelle
