#pragma once

// The texts of --help, COMMAND --help, --version and the usage printed with
// an argument error, all from the interface table.

#include <string>

#include "tools/orvelle-cli/interface.h"

namespace orvelle_cli {

// Every synopsis line and the OPs: what an argument error prints first.
std::string usage();
// The usage, each command, each option, the conventions and the exit status.
std::string full_help();
// One command's synopsis, what it does and the options it takes.
std::string command_help(Command command);
// "orvelle-cli 1.0.0", from the project's version.
std::string version_text();

}  // namespace orvelle_cli
