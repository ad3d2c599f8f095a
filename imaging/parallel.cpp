#include "imaging/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/progress.h"

namespace imaging {

namespace {

// 0 means no budget set on this thread. Worker threads run with 1, so that
// nested parallel calls stay on them.
thread_local int budget = 0;

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// ORVELLE_THREADS as a cap, 0 when it is unset or empty. Any other value that
// is not a count of 1 or more is ignored, and said so, since a typing slip
// would otherwise quietly leave every core in use.
int environment_cap() {
    const char* text = std::getenv("ORVELLE_THREADS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1) {
        std::fprintf(stderr, "orvelle: ORVELLE_THREADS=\"%s\" is not a number of threads (1 or more); it is ignored\n",
                     text);
        return 0;
    }
    return int(std::min<long>(value, 1024));
}

// The threads the process may use at once, before any ThreadBudget. Read once,
// at the first parallel call: the variable is the process's start-up setting,
// and the affinity mask gives no notice when another process (taskset -p, a
// container's CPU set) changes it, so finding out would cost the system call
// on every call that this saves.
int process_limit() {
    static const int limit = [] {
        int cpus = usable_cpus();
        if (const int cap = environment_cap()) cpus = std::min(cpus, cap);
        return std::max(1, cpus);
    }();
    return limit;
}

// One parallel_for call: its pieces, taken in order by the calling thread
// and by the workers that join it.
class Job {
public:
    Job(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn)
        : count_(count), grain_(grain), pieces_((count + grain - 1) / grain), fn_(fn), listener_(row_listener()) {}

    // On a worker: the pieces report their rows to the calling thread's listener.
    void help() {
        const ForwardedRowProgress reporting(listener_);
        work();
    }

    void work() {
        for (std::size_t piece = next_++; piece < pieces_; piece = next_++) {
            try {
                fn_(piece * grain_, std::min(count_, (piece + 1) * grain_));
            } catch (...) {
                const std::lock_guard lock(failure_lock_);
                if (!failure_) failure_ = std::current_exception();
                next_ = pieces_;
            }
        }
    }

    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    // Guarded by the pool's lock.
    int helpers_wanted = 0;
    int helpers_working = 0;
    std::condition_variable helpers_done;

private:
    const std::size_t count_, grain_, pieces_;
    const std::function<void(std::size_t, std::size_t)>& fn_;
    const RowListener* const listener_;
    std::atomic<std::size_t> next_{0};
    std::mutex failure_lock_;
    std::exception_ptr failure_;
};

// The worker threads, kept for the life of the process: a call costs a
// wake-up, not a thread start. Workers start only when a call wants more
// helpers than are idle, and never more than the process may use beside
// its calling thread.
class Pool {
public:
    void run(Job& job, int helpers) {
        std::unique_lock lock(mutex_);
        job.helpers_wanted = helpers;
        waiting_.push_back(&job);
        const int cap = process_limit() - 1;
        for (int missing = helpers - idle_; missing > 0 && workers_ < cap; --missing) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                break;  // no thread to be had: the calling thread does the work
            }
            ++workers_;
        }
        wake_.notify_all();
        lock.unlock();
        {
            const ThreadBudget on_this_thread(1);
            job.work();
        }
        lock.lock();
        // Helpers that have not come by now find nothing left to do.
        if (const auto it = std::find(waiting_.begin(), waiting_.end(), &job); it != waiting_.end())
            waiting_.erase(it);
        job.helpers_done.wait(lock, [&] { return job.helpers_working == 0; });
    }

private:
    void serve() {
        budget = 1;
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return !waiting_.empty(); });
            --idle_;
            Job& job = *waiting_.front();
            if (--job.helpers_wanted == 0) waiting_.pop_front();
            ++job.helpers_working;
            lock.unlock();
            job.help();
            lock.lock();
            if (--job.helpers_working == 0) job.helpers_done.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> waiting_;
    int workers_ = 0;
    int idle_ = 0;
};

// Never destroyed: its workers wait on it until the process ends.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

int thread_limit() {
    const int limit = process_limit();
    return budget > 0 ? std::min(limit, budget) : limit;
}

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t first, std::size_t last)>& fn) {
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t pieces = (count + grain - 1) / grain;
    const auto threads = std::min<std::size_t>(pieces, std::size_t(thread_limit()));
    if (threads <= 1) {
        fn(0, count);
        return;
    }
    Job job(count, grain, fn);
    pool().run(job, int(threads - 1));
    job.rethrow_failure();
}

void run_side_by_side(int tasks, const std::function<void(int task)>& task, const std::function<void()>& meanwhile) {
    const int cpus = thread_limit();
    tasks = std::clamp(tasks, 1, cpus);
    if (tasks == 1) {
        task(0);
        meanwhile();
        return;
    }
    std::mutex failure_lock;
    std::exception_ptr task_failure;
    std::vector<std::thread> threads;
    const auto join_all = [&] {
        for (std::thread& thread : threads) thread.join();
    };
    try {
        for (int t = 0; t < tasks; ++t) {
            const int share = cpus / tasks + (t < cpus % tasks ? 1 : 0);
            threads.emplace_back([&, t, share] {
                const ThreadBudget budget_of_task(share);
                try {
                    task(t);
                } catch (...) {
                    const std::lock_guard hold(failure_lock);
                    if (!task_failure) task_failure = std::current_exception();
                }
            });
        }
        meanwhile();
    } catch (...) {
        join_all();
        throw;
    }
    join_all();
    if (task_failure) std::rethrow_exception(task_failure);
}

ThreadBudget::ThreadBudget(int threads) : previous_(budget) {
    const int cap = std::max(1, threads);
    budget = previous_ > 0 ? std::min(previous_, cap) : cap;
}

ThreadBudget::~ThreadBudget() { budget = previous_; }

}  // namespace imaging
