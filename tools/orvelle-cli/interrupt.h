#pragma once

namespace orvelle_cli {

// From here on, the first Ctrl+C (SIGINT), SIGTERM or SIGHUP asks a batch to
// stop between files: the files under way are finished and put in place, no
// new one starts, and end_if_stopped() then ends the program by that signal.
// A second signal ends it at once; the writes are atomic, so even then no
// output is left half written.
void stop_between_files_on_signals();

// Whether such a signal has come.
bool stop_requested();

// Ends the program by the signal that asked it to stop, if one did.
void end_if_stopped();

}  // namespace orvelle_cli
