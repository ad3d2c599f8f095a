#pragma once

// Numbers as arguments give them: the whole text or nothing.

#include <optional>
#include <string>

namespace orvelle_cli {

// A whole-string integer, or none.
std::optional<int> parse_int(const std::string& text);
// A whole-string finite real, or none.
std::optional<double> parse_real(const std::string& text);

}  // namespace orvelle_cli
