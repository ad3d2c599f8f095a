#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/edit.h"
#include "imaging/info.h"
#include "tools/orvelle-cli/interface.h"

namespace orvelle_cli {

// A fault in the arguments: the tool prints its usage and exits with status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct Invocation {
    enum class Action { Run, Help, Version };
    Action action = Action::Help;
    std::optional<Command> command;  // absent for the whole interface's help
    std::string input;
    std::string output;
    int frame = 0;
    std::optional<std::string> format;  // the codec's own name, as registered
    std::optional<int> quality;
    bool display = false;              // rgba: what the window shows
    std::vector<orvelle::Edit> edits;  // the OPs of `convert`, in the order given
};

// Throws UsageError naming the first fault.
Invocation parse_command_line(const std::vector<std::string>& arguments);

}  // namespace orvelle_cli
