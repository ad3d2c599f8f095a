// The benchmark executable: Google Benchmark's own command line, run inside a
// QApplication on the offscreen platform so that the display and window
// benchmarks can build pixmaps and widgets without a screen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/memory_reuse.h"
#include "bench/measure.h"

int main(int argc, char** argv) {
    // Allocates as the program does, which the window benchmarks stand for.
    keep_large_blocks_in_heap();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::register_codec_benchmarks();
    bench::register_jpeg_reference_benchmarks();
    bench::register_operation_benchmarks();
    bench::register_display_benchmarks();
    bench::register_window_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
