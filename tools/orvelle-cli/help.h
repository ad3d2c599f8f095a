#pragma once

// The texts of --help, COMMAND --help, --version and the hint printed with
// an argument error, all from the interface table.

#include <optional>
#include <string>

#include "tools/orvelle-cli/interface.h"

namespace orvelle_cli {

// The usage, each command, each option, the conventions and the exit status.
std::string full_help();
// One command's synopsis, what it does and the options it takes.
std::string command_help(Command command);
// "orvelle-cli 1.0.0", from the project's version, and the licence.
std::string version_text();
// The line under an argument error that points at the help of `command`, or
// at the whole help.
std::string help_hint(std::optional<Command> command);

}  // namespace orvelle_cli
