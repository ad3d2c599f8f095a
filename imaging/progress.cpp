/*
 * Each thread holds a pointer to its current listener; scopes swap it and restore the previous
 * one, so they must end in reverse order.
 */
#include "imaging/progress.h"

#include <utility>

namespace imaging {

namespace {

thread_local const RowListener* listening = nullptr;

}  // namespace

RowProgress::RowProgress(RowListener listener) : listener_(std::move(listener)), previous_(listening) {
    listening = &listener_;
}

RowProgress::~RowProgress() { listening = previous_; }

void report_rows(RowStage stage, int rows_finished, int rows) {
    if (listening) (*listening)(stage, rows_finished, rows);
}

const RowListener* row_listener() { return listening; }

// Borrows the listener, which must outlive this scope; null silences reports until it ends.
ForwardedRowProgress::ForwardedRowProgress(const RowListener* listener) : previous_(listening) {
    listening = listener;
}

ForwardedRowProgress::~ForwardedRowProgress() { listening = previous_; }

}  // namespace imaging
