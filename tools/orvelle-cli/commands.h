#pragma once

// The three commands. Each returns the exit status (0 done, 1 when any file
// failed, its message already on standard error) and throws only for what
// ends the whole call: a UsageError (status 2), or an imaging::Error such as
// a closed standard output (status 1).

#include "tools/orvelle-cli/command_line.h"

namespace orvelle_cli {

int run_info(const Invocation& call);
int run_rgba(const Invocation& call);
int run_convert(const Invocation& call);

}  // namespace orvelle_cli
