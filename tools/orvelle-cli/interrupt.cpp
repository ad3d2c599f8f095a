#include "tools/orvelle-cli/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "imaging/file.h"

namespace orvelle_cli {

namespace {

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void wait_and_end(sigset_t set) {
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    // Held until the process is gone: no write starts after this.
    imaging::file_write_lock().lock();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    std::terminate();  // not reached: the signal's default action ends the process
}

}  // namespace

void end_between_writes_on_signals() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(wait_and_end, set).detach();
}

}  // namespace orvelle_cli
