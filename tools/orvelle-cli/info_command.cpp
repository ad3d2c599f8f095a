#include <string>
#include <vector>

#include "tools/orvelle-cli/command_support.h"
#include "tools/orvelle-cli/commands.h"
#include "tools/orvelle-cli/info_json.h"
#include "tools/orvelle-cli/jobs.h"

namespace orvelle_cli {

// From the headers alone: no pixels are decoded. Without --frame, a file of
// several frames also lists where their metadata differs.
int run_info(const Invocation& call) {
    std::vector<Source> sources;
    for (const std::string& input : call.inputs) sources.emplace_back(input);
    const int frame = call.frame.value_or(0);
    const bool frame_changes = !call.frame;
    // JSON Lines, in the order of the files, each line with the same keys
    // however many files there are; a file that fails has its message on
    // standard error and no line.
    int status = 0;
    run_jobs(
        sources.size(), job_count(call.jobs.value_or(0), sources.size()),
        [&](std::size_t i) {
            Source& source = sources[i];
            return about_file(source.label(), [&] {
                const imaging::FileHeader header = source.read_header(frame, frame_changes);
                return JobResult{info_json_of_file(source.argument(), source.size(), header) + '\n', {}, {}};
            });
        },
        [&](std::size_t, JobResult& result) {
            if (!result.error.empty()) {
                report_error(result.error);
                status = 1;
            } else {
                print(result.output);
            }
        },
        [] {});
    return status;
}

}  // namespace orvelle_cli
