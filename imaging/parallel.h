#pragma once
// The one way the library runs work on several cores. Every call is
// synchronous: it returns when all of its work is done, and the first
// exception any piece threw is rethrown on the calling thread.
//
// The number of threads never exceeds the CPUs this process may run on
// (its affinity mask, so taskset and container CPU sets are obeyed), nor
// ORVELLE_THREADS when that is set, nor a ThreadBudget in force on the
// calling thread. The mask and the variable are read once, at the first
// parallel call. With one CPU allowed no thread is started at all. The
// threads are started when first needed and kept for the process (measured
// faster than a start per call on the library's benchmarks).

#include <cstddef>
#include <functional>

namespace imaging {

// How many threads a parallel call made on this thread may use, the calling
// thread included: at least 1.
int thread_limit();

// Runs fn(first, last) over [0, count) in pieces of `grain` items (the last
// may be shorter), on up to thread_limit() threads that take the pieces in
// order. A count that is a single piece, or a limit of 1, runs on the
// calling thread. Work inside fn that calls parallel_for again runs on the
// thread that calls it.
void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t first, std::size_t last)>& fn);

// Runs task(0) .. task(tasks - 1) at once, each on a thread of its own whose
// parallel calls get a share of thread_limit() (the CPUs left over go one
// each to the first tasks), while the calling thread runs `meanwhile`.
// Returns once `meanwhile` has returned and every task has ended; the first
// exception of `meanwhile`, else of a task, is rethrown then. `tasks` is
// capped at thread_limit(); a single task starts no thread: it runs on the
// calling thread before `meanwhile`.
void run_side_by_side(int tasks, const std::function<void(int task)>& task, const std::function<void()>& meanwhile);

// Caps thread_limit() for calls on the current thread while it lives (never
// raises it): a batch that runs several jobs at once gives each its share.
class ThreadBudget {
public:
    explicit ThreadBudget(int threads);
    ~ThreadBudget();
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

private:
    int previous_;
};

}  // namespace imaging
