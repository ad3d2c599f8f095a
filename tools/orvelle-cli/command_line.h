#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/info.h"

namespace orvelle_cli {

// A fault in the arguments: the tool prints its usage and exits with status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// One OP of `convert`, applied in the order given.
struct Edit {
    enum class Kind { Rotate, Flip, Resize, Crop, Dpi };
    Kind kind = Kind::Rotate;
    int degrees = 0;           // Rotate: 90, -90 or 180
    bool horizontal = false;   // Flip
    int values[4] = {};        // Resize: width, height; Crop: left, top, right, bottom
    imaging::NumberPair dpi;   // Dpi
};

struct Invocation {
    enum class Command { Help, Info, Rgba, Convert };
    Command command = Command::Help;
    std::string input;
    std::string output;
    int frame = 0;
    std::optional<std::string> format;  // the codec's own name, as registered
    std::optional<int> quality;
    bool display = false;               // rgba: what the window shows
    std::vector<Edit> edits;
};

// The usage text, ending in a newline.
const char* usage();

// Throws UsageError naming the first fault.
Invocation parse_command_line(const std::vector<std::string>& arguments);

}  // namespace orvelle_cli
