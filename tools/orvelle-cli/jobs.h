#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace orvelle_cli {

// What one file's job gave: text for standard output, or the failure to report.
struct JobResult {
    std::string output;
    std::string error;  // empty when the job was done
    std::string note;   // for standard error, when the job was done
};

// How many jobs run at once: as asked (or as many as the CPUs this process
// may use), never more than the files, nor than those CPUs.
int job_count(int asked, std::size_t files);

// Runs job(i) for each i in [0, count) on `jobs` threads of their own
// (imaging::run_side_by_side; one job runs on the calling thread), each with
// its share of the CPUs for the library's parallel work, so that all of them
// together stay within the CPU set. Every result goes to deliver(i, result)
// on the calling thread in the order of i, as soon as it and all before it
// are there, whatever order the jobs end in.
// The calling thread runs `waiting` after each result and, with several jobs,
// about ten times a second while it waits for one.
void run_jobs(std::size_t count, int jobs, const std::function<JobResult(std::size_t)>& job,
              const std::function<void(std::size_t, JobResult&)>& deliver, const std::function<void()>& waiting);

}  // namespace orvelle_cli
