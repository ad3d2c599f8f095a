#pragma once
// Allocation failure on demand: operator new in every form and libjpeg's
// memory pools (replaced in allocation_failure.cpp) and the library's big
// buffers count their allocations while a sweep runs, and the n-th of them
// fails.
#include <exception>
#include <functional>

namespace test_support {

// One run of a sweep: how it ended (nothing on success) and whether the
// allocation meant to fail was reached.
struct AllocationRun {
    long failing = 0;  // which allocation failed, from 1
    std::exception_ptr failure;
    bool reached = false;
};

// Runs `attempt` with its 1st allocation failing, then its 2nd, and so on,
// until a run makes fewer allocations than the one meant to fail (so that it
// ran whole); `check` sees every run. Returns the allocations of the whole
// run. On one thread: set ORVELLE_THREADS=1 for the paths that go parallel.
long sweep_allocation_failures(const std::function<void()>& attempt,
                               const std::function<void(const AllocationRun&)>& check);

}  // namespace test_support
