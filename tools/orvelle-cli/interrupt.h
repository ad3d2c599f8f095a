#pragma once

namespace orvelle_cli {

// From here on, Ctrl+C (SIGINT), SIGTERM and SIGHUP end the program only
// between file writes, so that no output is left half written and no
// temporary stays behind: they are taken by a thread of their own, which
// waits for the writes under way to be put in place and then ends the
// program by the same signal. Call before any other thread starts, since
// threads inherit the blocked signals.
void end_between_writes_on_signals();

}  // namespace orvelle_cli
