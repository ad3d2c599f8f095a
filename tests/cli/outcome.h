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

}  // namespace cli_test
