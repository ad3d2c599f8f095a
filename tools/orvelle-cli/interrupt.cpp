/*
 * The handler stores the first ending signal in an atomic that stop_requested() reads; a second
 * signal, or end_if_stopped(), restores the default action and raises the signal again, so the
 * parent process sees a death by signal and not an exit code.
 */
#include "tools/orvelle-cli/interrupt.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace orvelle_cli {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal that asked to stop, or 0.
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void end_by(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

extern "C" void on_ending_signal(int signal_number) {
    int none = 0;
    // The exchange succeeds only while pending is 0: SIGINT followed by SIGTERM leaves SIGINT
    // stored and ends by SIGTERM.
    if (!pending.compare_exchange_strong(none, signal_number)) end_by(signal_number);
}

}  // namespace

void stop_between_files_on_signals() {
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;  // reads and writes under way go on
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kEndingSignals) sigaction(signal_number, &action, nullptr);
}

bool stop_requested() { return pending.load() != 0; }

void end_if_stopped() {
    if (const int signal_number = pending.load()) end_by(signal_number);
}

}  // namespace orvelle_cli
