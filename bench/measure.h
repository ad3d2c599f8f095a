#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <functional>
#include <string>

#include "imaging/image.h"

// How every library benchmark times its work: one untimed call first, so that
// a missing input or a failing call ends
// the benchmark as skipped with its message instead of timing an error; then
// the timed loop; then the rate in megapixels per second of wall time (the
// library may use several cores inside a call).
namespace bench {

template <class Work>
void measure(benchmark::State& state, Work work) {
    double megapixels = 0;
    try {
        megapixels = work() / 1e6;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(work());
    state.counters["megapixels"] =
        benchmark::Counter(megapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Pixels of an image, the value a `work` lambda returns.
inline double pixels(const imaging::RasterImage& image) { return double(image.width()) * image.height(); }

// Registers a benchmark timed in wall-clock milliseconds.
inline benchmark::internal::Benchmark* add(const std::string& name,
                                           std::function<void(benchmark::State&)> body) {
    return benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

// The benchmark groups, registered by main().
void register_codec_benchmarks();
void register_jpeg_reference_benchmarks();
void register_operation_benchmarks();
void register_display_benchmarks();
void register_window_benchmarks();

}  // namespace bench
