#include "tools/orvelle-cli/jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "imaging/parallel.h"

namespace orvelle_cli {

namespace {

// The results as the jobs leave them, taken out in order.
class ResultQueue {
public:
    explicit ResultQueue(std::size_t count) : results_(count) {}

    void put(std::size_t i, JobResult result) {
        {
            const std::lock_guard hold(lock_);
            results_[i] = std::move(result);
        }
        came_.notify_one();
    }

    // Result i once it is there, running `waiting` at each tenth of a second without one.
    JobResult take(std::size_t i, const std::function<void()>& waiting) {
        std::unique_lock hold(lock_);
        while (!results_[i]) {
            if (came_.wait_for(hold, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
                hold.unlock();
                waiting();
                hold.lock();
            }
        }
        JobResult result = std::move(*results_[i]);
        results_[i].reset();
        return result;
    }

private:
    std::mutex lock_;
    std::condition_variable came_;
    std::vector<std::optional<JobResult>> results_;
};

JobResult run_one(const std::function<JobResult(std::size_t)>& job, std::size_t i) {
    JobResult result;
    try {
        result = job(i);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

}  // namespace

int job_count(int asked, std::size_t files) {
    const int cpus = imaging::thread_limit();
    const int wanted = asked > 0 ? std::min(asked, cpus) : cpus;
    return int(std::clamp<std::size_t>(files, 1, std::size_t(wanted)));
}

void run_jobs(std::size_t count, int jobs, const std::function<JobResult(std::size_t)>& job,
              const std::function<void(std::size_t, JobResult&)>& deliver, const std::function<void()>& waiting) {
    if (jobs <= 1) {
        // On the calling thread, which then keeps its own malloc arena, as one file always did.
        for (std::size_t i = 0; i < count; ++i) {
            JobResult result = run_one(job, i);
            deliver(i, result);
            waiting();
        }
        return;
    }
    ResultQueue queue(count);
    std::atomic<std::size_t> next{0};
    imaging::run_side_by_side(
        jobs,
        [&](int) {
            for (std::size_t i = next++; i < count; i = next++) queue.put(i, run_one(job, i));
        },
        [&] {
            try {
                for (std::size_t i = 0; i < count; ++i) {
                    JobResult result = queue.take(i, waiting);
                    deliver(i, result);
                    waiting();
                }
            } catch (...) {
                next = count;  // a delivery that failed (standard output closed) stops the jobs not yet begun
                throw;
            }
        });
}

}  // namespace orvelle_cli
