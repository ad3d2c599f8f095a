// parallel_for runs every piece once, wherever its threads come from, and the
// process never starts more threads than its CPU set and ORVELLE_THREADS
// allow: under one CPU the large-picture paths start none at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/file.h"
#include "imaging/ops/resample.h"
#include "imaging/parallel.h"
#include "imaging/thread_starts.h"
#include "support/test_support.h"

namespace {

using imaging::parallel_for;
using imaging::thread_limit;

// Counts the CPUs the calling thread may run on, which can be fewer than the machine has. If the
// set can't be read, one CPU is assumed.
int usable_cpus() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Sets ORVELLE_THREADS (or clears it, for nullptr) for one scope.
class ScopedThreadsVariable {
public:
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer getenv returned.
    explicit ScopedThreadsVariable(const char* value) {
        if (const char* old = std::getenv("ORVELLE_THREADS")) saved_ = old, had_ = true;
        if (value)
            ::setenv("ORVELLE_THREADS", value, 1);
        else
            ::unsetenv("ORVELLE_THREADS");
    }
    // Runs on early returns from failed assertions too, so one test's setting can't leak into the
    // next. Nested objects restore in reverse order, each putting back what it found.
    ~ScopedThreadsVariable() {
        if (had_)
            ::setenv("ORVELLE_THREADS", saved_.c_str(), 1);
        else
            ::unsetenv("ORVELLE_THREADS");
    }

private:
    std::string saved_;
    // Tells a variable that was unset from one that was set to an empty string, since saved_ is
    // empty in both cases.
    bool had_ = false;
};

struct Split {
    std::size_t count, grain;
};

class ParallelFor : public testing::TestWithParam<Split> {};

}  // namespace

TEST_P(ParallelFor, RunsEveryItemOnceInPiecesOfTheGrain) {
    const auto [count, grain] = GetParam();
    // Pieces may run on different threads, so the counters are atomic. Each starts at zero, and a
    // count above 1 would reveal overlapping pieces.
    std::vector<std::atomic<int>> runs(count);
    // On one thread the whole range is one call; else no piece passes the grain.
    const std::size_t longest = thread_limit() > 1 ? std::max<std::size_t>(grain, 1) : count;
    // Pieces only ever set this to true, so it doesn't matter which of them writes first.
    std::atomic<bool> piece_too_long{false};
    parallel_for(count, grain, [&](std::size_t first, std::size_t last) {
        if (last - first > longest) piece_too_long = true;
        for (std::size_t i = first; i < last; ++i) ++runs[i];
    });
    // Plain reading is enough here because parallel_for returns only after its pieces have
    // finished.
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i;
    EXPECT_FALSE(piece_too_long);
}

// The splits cover an empty range, a single item, a grain of 0 (which counts as 1), an uneven
// division and a range of exactly one grain. The last one holds 1030 full grains of 97 and 93
// items over.
INSTANTIATE_TEST_SUITE_P(Splits, ParallelFor,
                         testing::Values(Split{0, 4}, Split{1, 1}, Split{7, 0}, Split{10, 3}, Split{64, 64},
                                         Split{1000, 1}, Split{100'003, 97}));

TEST(ParallelForUse, AThrownErrorReachesTheCallerAndTheNextCallStillRuns) {
    EXPECT_THROW(parallel_for(1000, 1,
                              [](std::size_t first, std::size_t) {
                                  if (first == 500) throw std::runtime_error("piece 500");
                              }),
                 std::runtime_error);
    // A call that threw must leave nothing behind: if its error or unfinished pieces lingered,
    // this sum would miss 1000 or the call would throw again.
    std::atomic<std::size_t> items{0};
    parallel_for(1000, 10, [&](std::size_t first, std::size_t last) { items += last - first; });
    EXPECT_EQ(items.load(), 1000u);
}

TEST(ParallelForUse, CallsInsidePiecesAndFromSeveralThreadsAtOnceFinish) {
    std::atomic<std::size_t> items{0};
    const auto nested = [&] {
        // Each outer piece waits for a parallel_for of its own. If that wait held up the threads
        // the inner call needs, the joins below would never return.
        parallel_for(16, 1, [&](std::size_t, std::size_t) {
            parallel_for(100, 7, [&](std::size_t first, std::size_t last) { items += last - first; });
        });
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back(nested);
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(items.load(), 4u * 16u * 100u);
}

namespace {

struct VariableCase {
    const char* value;  // ORVELLE_THREADS, or nullptr for unset
    int cap;            // the cap it sets, 0 for none
    bool warns;         // whether the process says it is ignored
};

// How many times `text` holds `part`.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace

// The variable is read once per process, so each value is tried in a fresh
// one (a death test re-runs this executable), where a later change of the
// variable no longer counts and a bad value is named once on standard error.
TEST(ThreadLimit, FollowsTheCpuSetAndTheVariableAsTheProcessStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int cpus = usable_cpus();
    for (const VariableCase c : {VariableCase{nullptr, 0, false}, {"", 0, false}, {"0", 0, true}, {"-2", 0, true},
                                 {"two", 0, true}, {"3x", 0, true}, {"2", 2, false}, {"100000", 0, false}}) {
        const ScopedThreadsVariable variable(c.value);
        const int expected = c.cap ? std::min(cpus, c.cap) : cpus;
        const std::string warning =
            std::string("ORVELLE_THREADS=\"") + (c.value ? c.value : "") + "\" is not a number of threads";
        EXPECT_EXIT(
            {
                const int first = thread_limit();
                ::setenv("ORVELLE_THREADS", "1", 1);
                std::_Exit(first == expected && thread_limit() == expected ? 0 : 1);
            },
            testing::ExitedWithCode(0),
            testing::Truly([&](const std::string& err) { return occurrences(err, warning) == (c.warns ? 1u : 0u); }))
            << "ORVELLE_THREADS=" << (c.value ? c.value : "(unset)");
    }
}

TEST(ThreadLimit, ABudgetCapsItOnTheCallingThreadAndNeverRaisesIt) {
    const int process = thread_limit();
    {
        const imaging::ThreadBudget outer(3);
        EXPECT_EQ(thread_limit(), std::min(process, 3));
        {
            const imaging::ThreadBudget inner(8);
            EXPECT_EQ(thread_limit(), std::min(process, 3)) << "a budget never raises the one in force";
        }
        const imaging::ThreadBudget none(0);
        EXPECT_EQ(thread_limit(), 1);
    }
    EXPECT_EQ(thread_limit(), process);
}

TEST(RunSideBySide, TasksRunAtOnceBesideTheCallerEachWithItsShareOfTheCpus) {
    const ScopedThreadsVariable five("5");
    const int cpus = thread_limit();
    if (cpus < 2) GTEST_SKIP() << "one CPU: a single task runs on the calling thread";
    const int tasks = std::min(cpus, 3);
    // Sized before any task starts, and each task writes only its own element, so the writes need
    // no lock.
    std::vector<int> shares(std::size_t(tasks), 0);
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool released = false, every_task_released = true;
    imaging::run_side_by_side(
        tasks,
        [&](int task) {
            shares[std::size_t(task)] = thread_limit();
            // The mutex guards started, released and every_task_released, which the tasks and the
            // caller share.
            std::unique_lock hold(lock);
            ++started;
            changed.notify_all();
            // Only a caller running beside the tasks can let them go.
            if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return released; }))
                every_task_released = false;
        },
        [&] {
            // Waits until every task has checked in, which proves they all run at once. Were the
            // tasks run before this function, they would time out and clear every_task_released.
            // The ten-second bounds turn a hang into a failure.
            std::unique_lock hold(lock);
            changed.wait_for(hold, std::chrono::seconds(10), [&] { return started == tasks; });
            // Changed under the lock and before the notification, so a task can't test the flag,
            // miss the change and then sleep through the wake-up.
            released = true;
            changed.notify_all();
        });
    EXPECT_TRUE(every_task_released);
    std::vector<int> expected;
    // The remainder goes to the lowest task numbers. Five CPUs over three tasks give 5 / 3 = 1
    // each with 2 left over, so the shares are 2, 2 and 1.
    for (int t = 0; t < tasks; ++t) expected.push_back(cpus / tasks + (t < cpus % tasks ? 1 : 0));
    EXPECT_EQ(shares, expected);
}

TEST(RunSideBySide, NoMoreTasksThanCpusAndOneTaskRunsOnTheCallingThreadFirst) {
    const ScopedThreadsVariable two("2");
    std::atomic<int> highest{-1};
    imaging::run_side_by_side(
        50, [&](int task) { highest = std::max(highest.load(), task); }, [] {});
    // Fifty tasks are asked for, but with a limit of two only tasks 0 and 1 run, so the highest
    // number is 1. Under one CPU it is 0.
    EXPECT_EQ(highest.load(), thread_limit() - 1);

    // A plain vector is enough because a single task and the second function both run on the
    // calling thread, one after the other.
    std::vector<std::string> order;
    const auto caller = std::this_thread::get_id();
    imaging::run_side_by_side(
        1, [&](int) { order.push_back(std::this_thread::get_id() == caller ? "task on caller" : "task elsewhere"); },
        [&] { order.push_back("meanwhile"); });
    EXPECT_EQ(order, (std::vector<std::string>{"task on caller", "meanwhile"}));
}

TEST(RunSideBySide, ErrorsReachTheCallerOnceEveryTaskHasEnded) {
    const ScopedThreadsVariable four("4");
    if (thread_limit() < 2) GTEST_SKIP() << "one CPU";
    std::atomic<int> ended{0};
    EXPECT_THROW(imaging::run_side_by_side(
                     2,
                     [&](int task) {
                         // Counted before the throw, so the failing task is included in the two
                         // expected below.
                         ++ended;
                         if (task == 1) throw std::runtime_error("task 1");
                     },
                     [] {}),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 2);
    // Now the error comes from the function beside the tasks. Both tasks must still have run by
    // the time it reaches the caller.
    ended = 0;
    try {
        imaging::run_side_by_side(
            2, [&](int) { ++ended; }, [] { throw std::logic_error("meanwhile"); });
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "meanwhile");
    }
    EXPECT_EQ(ended.load(), 2);
}

namespace {

// The large-picture paths of a convert: a PNG, JPEG and TIFF written, read
// back, and resized, each big enough for the parallel code where the
// threads are there.
void convert_large_pictures(const std::filesystem::path& folder) {
    // 1280 by 900 RGB pixels come to 3,456,000 bytes.
    const imaging::RasterImage picture = test_support::pattern_image(imaging::Mode::RGB, 1280, 900);
    for (const char* name : {"large.png", "large.jpg", "large.tif"}) {
        imaging::save_image(picture, folder / name);
        const imaging::RasterImage opened = imaging::open_image(folder / name);
        imaging::save_image(imaging::resize_lanczos(opened, 640, 450), folder / (std::string("half-") + name));
    }
}

// In a fresh process (a death test re-runs this executable), restricted to
// `cpus` CPUs and with ORVELLE_THREADS at `variable`: runs the large-picture
// paths and ends with the number of threads the process started.
[[noreturn]] void convert_and_exit_with_threads_started(int cpus, const char* variable) {
    // CPU numbers needn't start at 0, so the new set is picked from the allowed ones: with 4, 5
    // and 6 allowed and two wanted, it holds 4 and 5.
    cpu_set_t set, allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &set), ++taken;
    // Both limits must be in place before the first picture call, which may start threads. Status
    // 255 lies outside every range the tests accept.
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(255);
    if (variable) ::setenv("ORVELLE_THREADS", variable, 1);
    // Only the difference is reported, so threads started before this point don't count.
    const int before = test_support::threads_started();
    {
        // The inner scope removes the folder before _Exit, which runs no destructors.
        const test_support::TempDir folder;
        convert_large_pictures(folder.path());
    }
    const int started = test_support::threads_started() - before;
    // The death tests match their pattern against stderr; cerr writes at once, so the line is out
    // before _Exit.
    std::cerr << "threads started: " << started << "\n";
    // An exit status keeps only eight bits, so 256 threads would read as 0. The cap of 254 also
    // keeps clear of the 255 used for failure.
    std::_Exit(std::min(started, 254));
}

// A predicate on the child's status: it exited with a count in [low, high].
auto started_between(int low, int high) {
    // Captures by value because the predicate is called after this function has returned.
    // WEXITSTATUS means something only if the child exited normally, so WIFEXITED comes first.
    return [=](int status) {
        return WIFEXITED(status) && WEXITSTATUS(status) >= low && WEXITSTATUS(status) <= high;
    };
}

}  // namespace

TEST(ThreadStarts, UnderOneCpuTheLargePicturePathsStartNone) {
    // The default style forks the running process, whose earlier tests may already have started
    // helpers. Such a child could not show what a fresh process starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(convert_and_exit_with_threads_started(1, nullptr), started_between(0, 0), "threads started: 0");
}

TEST(ThreadStarts, WithOrvelleThreadsTwoAtMostOneHelperStarts) {
    if (usable_cpus() < 2) GTEST_SKIP() << "one CPU: no second thread to limit";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The calling thread and one helper; the helper does start, so the
    // paths did take the parallel code.
    EXPECT_EXIT(convert_and_exit_with_threads_started(usable_cpus(), "2"), started_between(1, 1),
                "threads started: 1");
}

TEST(ThreadStarts, WithEveryCpuTheHelpersStayWithinTheCpuSet) {
    if (usable_cpus() < 3) GTEST_SKIP() << "fewer than three CPUs";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int cpus = std::min(usable_cpus(), 8);
    // The calling thread takes one CPU itself, so eight CPUs allow at most seven helpers. The
    // lower bound of 2 shows that more than one helper joined in.
    EXPECT_EXIT(convert_and_exit_with_threads_started(cpus, nullptr), started_between(2, cpus - 1),
                "threads started: ");
}
