// What a run of orvelle-cli left: its exit status and its two streams.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace cli_test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string text_of(const std::filesystem::path& file) {
    const std::vector<std::uint8_t> bytes = test_support::read_file(file);
    return {bytes.begin(), bytes.end()};
}

// What a bad argument gives on standard error: the fault, then where the help
// of `command` (or, empty, the whole help) is.
inline std::string usage_error(const std::string& message, const std::string& command) {
    return "orvelle-cli: error: " + message + "\nTry 'orvelle-cli " + (command.empty() ? "" : command + " ") +
           "--help' for more information.\n";
}

}  // namespace cli_test
