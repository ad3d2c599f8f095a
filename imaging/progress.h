#pragma once
// How far a long decode or encode has got, for a program that shows progress.
// Codecs report rows as they finish them, every band, strip or call into
// their library (never per pixel); with nobody listening a report costs one
// test of a thread-local pointer.

#include <functional>

namespace imaging {

enum class RowStage { Decoding, Encoding };

// Told that `rows_finished` more of the picture's `rows` are done. Pieces of
// parallel work report from their own threads: a listener must be thread-safe.
using RowListener = std::function<void(RowStage stage, int rows_finished, int rows)>;

// Hears the reports made on the current thread, and on the threads that its
// parallel_for calls start, while it lives.
class RowProgress {
public:
    explicit RowProgress(RowListener listener);
    ~RowProgress();
    RowProgress(const RowProgress&) = delete;
    RowProgress& operator=(const RowProgress&) = delete;

private:
    RowListener listener_;
    const RowListener* previous_;
};

void report_rows(RowStage stage, int rows_finished, int rows);

// For parallel_for: the calling thread's listener (or null), and a scope that
// makes it heard on a worker thread.
const RowListener* row_listener();
class ForwardedRowProgress {
public:
    explicit ForwardedRowProgress(const RowListener* listener);
    ~ForwardedRowProgress();
    ForwardedRowProgress(const ForwardedRowProgress&) = delete;
    ForwardedRowProgress& operator=(const ForwardedRowProgress&) = delete;

private:
    const RowListener* previous_;
};

}  // namespace imaging
