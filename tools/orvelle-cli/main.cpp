// orvelle-cli: image information, raw RGBA and conversion over the image
// library, for batch use and as the harness of tests and benchmarks.
// Exit status: 0 done, 1 an image or file operation failed, 2 bad arguments.
#include <malloc.h>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "tools/orvelle-cli/command_line.h"
#include "tools/orvelle-cli/command_support.h"
#include "tools/orvelle-cli/commands.h"
#include "tools/orvelle-cli/help.h"

namespace {

using orvelle_cli::Invocation;

int run(const Invocation& call) {
    if (call.action == Invocation::Action::Version) {
        orvelle_cli::print(orvelle_cli::version_text());
        return 0;
    }
    if (call.action == Invocation::Action::Help) {
        orvelle_cli::print(call.command ? orvelle_cli::command_help(*call.command) : orvelle_cli::full_help());
        return 0;
    }
    switch (*call.command) {
    case orvelle_cli::Command::Info: return orvelle_cli::run_info(call);
    case orvelle_cli::Command::Rgba: return orvelle_cli::run_rgba(call);
    case orvelle_cli::Command::Convert: return orvelle_cli::run_convert(call);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks of 256 KB and more are mapped on their own and unmapped when freed.
    // glibc otherwise raises this threshold once such a block is freed, and
    // the heap then keeps what a library frees frame after frame (libwebp's
    // animation encoder: 1 MB a frame of a 1000 x 1000 animation) resident.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    // Smaller blocks come and go by the thousand (a PNG strip's deflate state
    // and rows, a codec's scratch): up to 8 MB of them freed at the heap's top
    // stays for the next, instead of going back to the kernel and being
    // faulted in again (a 60 MP PNG write made 49,000 page faults, now 18,000).
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    try {
        return run(orvelle_cli::parse_command_line(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const orvelle_cli::UsageError& error) {
        std::cerr << "orvelle-cli: error: " << error.what() << '\n' << orvelle_cli::help_hint(error.command);
        return 2;
    } catch (const std::bad_alloc&) {
        orvelle_cli::report_error("out of memory");
    } catch (const std::exception& error) {
        orvelle_cli::report_error(error.what());
    }
    return 1;
}
