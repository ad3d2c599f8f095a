// Shell commands for the tests that drive other programs: ImageMagick,
// libtiff's and libicns' tools, orvelle-cli.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

struct CommandResult {
    int status = -1;     // the exit status; -1 when the command could not start or did not exit
    std::string output;  // standard output, and standard error unless the command redirects it
};

// Runs `command` with sh, standard error joined to standard output (a
// redirection inside the command, such as "2> /dev/null", still wins).
CommandResult run_command(const std::string& command);

// Whether `program` is on the PATH.
bool program_present(std::string_view program);

// `text` as one word of a shell command, whatever quotes or spaces it holds.
std::string shell_quoted(std::string_view text);

}  // namespace test_support
